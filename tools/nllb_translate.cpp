// nllb-translate: translates a text file with a model directory and a
// SentencePiece model, keeping its lines, for people and scripts.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/translator.h"
#include "error.h"
#include "translate/command_line.h"
#include "translate/document_translation.h"
#include "translate/progress.h"
#include "translate/text_files.h"

namespace {

constexpr int kFailure = 2;

// Every check that needs no translation comes first, so that a mistake fails
// at once and before standard input is read.
int run(const nllb::cli::Arguments& arguments) {
    using namespace nllb::cli;
    std::optional<std::string> input;
    if (!is_standard_stream(arguments.input)) input = read_file(arguments.input);
    std::optional<AtomicFile> output_file;
    if (!is_standard_stream(arguments.output)) output_file.emplace(arguments.output);

    const nllb::Translator translator(arguments.model_dir, arguments.spm_file);
    for (const auto& [option, code] : {std::pair{"--source", arguments.source},
                                       std::pair{"--target", arguments.target}}) {
        try {
            translator.check_language(code);
        } catch (const nllb::Error& error) {
            throw nllb::Error(std::string(option) + ": " + error.what());
        }
    }
    if (!input) input = read_standard_input();

    const auto progress = make_progress(stderr, ::isatty(STDERR_FILENO) == 1);
    const bool output_on_terminal = !output_file && ::isatty(STDOUT_FILENO) == 1;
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
            if (output_on_terminal) progress->hide();
            write_standard_output(bytes);
        },
        [&](std::size_t done, std::size_t total) { progress->update(done, total); });
    if (output_file) output_file->commit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto arguments = nllb::cli::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
        if (!arguments) {
            std::cout << nllb::cli::kUsage;
            return 0;
        }
        return run(*arguments);
    } catch (const nllb::cli::UsageError& error) {
        std::cerr << "nllb-translate: " << error.what() << "\n\n" << nllb::cli::kUsage;
        return kFailure;
    } catch (const std::exception& error) {
        std::cerr << "nllb-translate: " << error.what() << '\n';
        return kFailure;
    }
}
