// nllb-translate on Windows: the Linux program's options and plain-text
// translation, line by line, from the same parts (translate/). What needs a
// library this build has no Windows version of (the document formats, the
// translation memory, --source auto's language detection) is refused with
// what to do instead. Arguments and paths are UTF-8 inside, UTF-16 at the
// system; standard streams carry bytes unchanged.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "api/translator.h"
#include "arguments/program_arguments.h"
#include "arguments/program_messages.h"
#include "error.h"
#include "format/utf8_path.h"
#include "progress/progress_writer.h"
#include "translate/command_line.h"
#include "translate/document_translation.h"
#include "translate/text_files.h"

namespace {

constexpr std::string_view program_name = "nllb-translate";

// Runs before run opens or creates anything, so a refused option touches no output file. The first
// match throws, so a command line with several such options names just the first.
void refuse_what_needs_linux(const nllb::cli::Arguments& arguments) {
    constexpr std::string_view use_linux =
        ": the Windows build translates plain text only; use the Linux build";
    if (arguments.document_format())
        throw nllb::Error("documents (--format " +
                          (arguments.format.empty() ? arguments.input : arguments.format) + ")" +
                          std::string(use_linux));
    if (!arguments.memory_file.empty() || arguments.exchanges_memory())
        throw nllb::Error("--memory" + std::string(use_linux));
    if (arguments.source == nllb::cli::auto_source)
        throw nllb::Error("--source auto" + std::string(use_linux) +
                          ", or name the source language");
    if (arguments.list_languages) throw nllb::Error("--list-languages" + std::string(use_linux));
    if (arguments.alternatives) throw nllb::Error("--alternatives" + std::string(use_linux));
}

// The order makes cheap failures come first: options, then the input file, then the output file,
// and only then the model and its languages.
int run(const nllb::cli::Arguments& arguments) {
    using namespace nllb::cli;
    refuse_what_needs_linux(arguments);
    // Stays empty for standard input, which is read only once the languages have been checked, so
    // a wrong language code ends the run before it waits for text.
    std::optional<std::string> input;
    if (!is_standard_stream(arguments.input))
        input = read_file(nllb::path_from_utf8(arguments.input));
    std::optional<AtomicFile> output_file;
    if (!is_standard_stream(arguments.output))
        output_file.emplace(nllb::path_from_utf8(arguments.output));

    const nllb::Translator translator(nllb::path_from_utf8(arguments.model_dir),
                                      nllb::path_from_utf8(arguments.spm_file));
    translator.check_languages(arguments.source, arguments.target);
    if (!input) input = read_standard_input();

    // Declared after output_file and so destroyed before it. When the translation throws, the
    // destructor ends the bar's line while the stack unwinds, before main prints the error.
    nllb::tools::ProgressWriter progress(stderr, ::isatty(STDERR_FILENO) == 1,
                                         nllb::tools::sentence_progress());
    // The callbacks capture run's locals by reference, so they must not be kept beyond this call.
    translate_document(
        *input, arguments.source, arguments.target,
        [&](const std::vector<nllb::TextRequest>& requests, const nllb::SpanBatchDone& batch_done) {
            return translator.translate_spans(requests, arguments.options, batch_done);
        },
        [&](std::string_view bytes) {
            if (output_file) {
                output_file->write(bytes);
                return;
            }
            write_standard_output(bytes);
        },
        [&](std::size_t done, std::size_t total) { progress.update(done, total); });
    // With the bar cleared, the destructor's finish draws nothing more on a terminal. Without this
    // the last bar would stay on its own line after the translation.
    progress.hide();
    // Reached only when every step before it succeeded; an exception skips the commit.
    if (output_file) output_file->commit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto parsed = nllb::cli::parse_arguments(nllb::cli::program_arguments(argc, argv));
        // No arguments to run with means that the command line asked for something else, which
        // parsed.request holds.
        if (!parsed)
            return nllb::tools::answer_request(parsed.request, program_name,
                                               nllb::cli::usage_text());
        return run(*parsed);
    } catch (const nllb::cli::UsageError& error) {
        // Handlers are tried in order, so this one has to stay ahead of the general one to keep
        // its own report and status.
        return nllb::tools::report_usage_error(program_name, error);
    } catch (const std::exception& error) {
        std::cerr << program_name << ": " << error.what() << '\n';
        return nllb::tools::failure_status;
    }
}
