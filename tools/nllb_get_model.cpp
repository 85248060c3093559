// nllb-get-model: downloads the model directory and the SentencePiece file the
// window opens by default, into the folder it is started from.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "get_model/model_fetch.h"
#include "model_files.h"
#include "usage_error.h"

namespace {

constexpr int failure_status = 2;

std::string usage() {
    return "Usage: nllb-get-model [--dir DIR] [--host URL]\n"
           "\n"
           "Downloads the translation model and its SentencePiece file into DIR, under the\n"
           "names the translator window opens by default:\n"
           "  DIR/" + std::string(nllb::model_files::model_directory_name) + "\n"
           "  DIR/" + std::string(nllb::model_files::spm_file_name) + "\n"
           "Files already in place are not fetched again; a cut download continues where\n"
           "it stopped on the next run.\n"
           "\n"
           "  --dir DIR    destination folder (default: the current folder)\n"
           "  --host URL   download host (default: " + nllb::model_files::download_host() + ")\n"
           "  --help       show this text\n"
           "\n" + std::string(nllb::get_model::licence_notice) + "\n"
           "Exit status: 0 on success, 2 on any error (with a message on standard error).\n";
}

using nllb::tools::UsageError;

}  // namespace

int main(int argc, char** argv) {
    nllb::get_model::FetchSettings settings{".", nllb::model_files::download_host()};
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& flag = args[i];
            if (flag == "--help" || flag == "-h") {
                std::cout << usage();
                return 0;
            }
            if (flag != "--dir" && flag != "--host") throw UsageError("unknown argument " + flag);
            if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError("missing value after " + flag);
            if (flag == "--dir")
                settings.dir = args[++i];
            else
                settings.host = args[++i];
        }
        while (settings.host.ends_with('/')) settings.host.pop_back();
        nllb::get_model::fetch_model(settings, stderr, ::isatty(STDERR_FILENO) == 1);
        return 0;
    } catch (const UsageError& error) {
        std::cerr << "nllb-get-model: " << error.what() << "\n\n" << usage();
        return failure_status;
    } catch (const std::exception& error) {
        std::cerr << "nllb-get-model: " << error.what() << '\n';
        return failure_status;
    }
}
