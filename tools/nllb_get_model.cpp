// nllb-get-model: downloads the model directory and the SentencePiece file the
// window opens by default, into the folder it is started from.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "arguments/option_table.h"
#include "arguments/program_messages.h"
#include "get_model/model_fetch.h"
#include "model_files.h"

namespace {

// Parses the options into a FetchSettings, passes it to fetch_model and turns the outcome into an
// exit status. The option table writes straight into the settings it was given, so they are
// complete once parse returns. The usage text takes its option lines from the same table, which
// keeps help and parsing in step.
constexpr std::string_view program_name = "nllb-get-model";

// The setter for --dir holds a reference to `into`, so the settings must outlive the table.
nllb::tools::OptionTable option_table(nllb::get_model::FetchSettings& into) {
    using nllb::tools::text_option;
    return nllb::tools::OptionTable(
        {
            text_option("--dir", "DIR", "destination folder (default: the current folder)",
                        [&into](const std::string& dir) { into.dir = dir; }),
            text_option("--host", "URL",
                        "download host (default: " + nllb::model_files::download_host() + ")",
                        into.host),
        },
        19);
}

std::string usage() {
    // Only the help lines are wanted here, so the setters get a throwaway object; nothing is
    // parsed into it.
    nllb::get_model::FetchSettings unused;
    return "Usage: nllb-get-model [--dir DIR] [--host URL]\n"
           "\n"
           "Downloads the translation model and its SentencePiece file into DIR, under the\n"
           "names the translator window opens by default:\n"
           "  DIR/" + std::string(nllb::model_files::model_directory_name) + "\n"
           "  DIR/" + std::string(nllb::model_files::spm_file_name) + "\n"
           "Files already in place are not fetched again; a cut download continues where\n"
           "it stopped on the next run.\n"
           "\n" +
           option_table(unused).help_lines() + "\n" + std::string(nllb::get_model::licence_notice) +
           "\n"
           "Exit status: 0 on success, 2 on any error (with a message on standard error).\n";
}

using nllb::tools::UsageError;

}  // namespace

int main(int argc, char** argv) {
    nllb::get_model::FetchSettings settings{".", nllb::model_files::download_host()};
    try {
        const nllb::tools::Request request =
            option_table(settings).parse(std::vector<std::string>(argv + 1, argv + argc));
        // Any request other than run is answered here, before a download starts.
        if (request != nllb::tools::Request::run)
            return nllb::tools::answer_request(request, program_name, usage());
        while (settings.host.ends_with('/')) settings.host.pop_back();
        // The host has lost all its trailing slashes by now: "host//" arrives as "host".
        nllb::get_model::fetch_model(settings, stderr, ::isatty(STDERR_FILENO) == 1);
        return 0;
    } catch (const UsageError& error) {
        // Handlers are tried in order, so a usage error stops here instead of reaching the general
        // one.
        return nllb::tools::report_usage_error(program_name, error);
    } catch (const std::exception& error) {
        std::cerr << program_name << ": " << error.what() << '\n';
        return nllb::tools::failure_status;
    }
}
