// nllb-translate: translates standard input line by line with a model directory
// and a SentencePiece model, for people and scripts.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/translator.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: nllb-translate --model DIR --spm FILE --source CODE --target CODE [--beam N]\n"
    "\n"
    "Reads text on standard input and writes its translation to standard output,\n"
    "one line out for each line in.\n"
    "\n"
    "  --model DIR     model directory (model.bin, config.json, shared_vocabulary.json)\n"
    "  --spm FILE      SentencePiece model of the tokenizer\n"
    "  --source CODE   language of the input, a FLORES-200 code such as eng_Latn\n"
    "  --target CODE   language of the output, such as fra_Latn\n"
    "  --beam N        beam size, 1 = greedy search (default 4)\n"
    "  --help          show this text\n";

struct Arguments {
    std::string model_dir;
    std::string spm_file;
    std::string source;
    std::string target;
    nllb::TranslationOptions options;
};

class UsageError : public std::exception {
public:
    explicit UsageError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

int parse_beam(const std::string& value) {
    std::size_t used = 0;
    int beam = 0;
    try {
        beam = std::stoi(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != value.size() || beam < 1) throw UsageError("--beam needs a positive number");
    return beam;
}

// Returns nothing when --help was asked for.
std::optional<Arguments> parse(const std::vector<std::string>& args) {
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag == "--help" || flag == "-h") return std::nullopt;
        if (i + 1 >= args.size()) throw UsageError("missing value after " + flag);
        const std::string& value = args[++i];
        if (flag == "--model") {
            parsed.model_dir = value;
        } else if (flag == "--spm") {
            parsed.spm_file = value;
        } else if (flag == "--source") {
            parsed.source = value;
        } else if (flag == "--target") {
            parsed.target = value;
        } else if (flag == "--beam") {
            parsed.options.beam_size = parse_beam(value);
        } else {
            throw UsageError("unknown option " + flag);
        }
    }
    if (parsed.model_dir.empty() || parsed.spm_file.empty() || parsed.source.empty() ||
        parsed.target.empty()) {
        throw UsageError("--model, --spm, --source and --target are required");
    }
    return parsed;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto arguments = parse(std::vector<std::string>(argv + 1, argv + argc));
        if (!arguments) {
            std::cout << kUsage;
            return EXIT_SUCCESS;
        }
        nllb::validate(arguments->options);
        const nllb::Translator translator(arguments->model_dir, arguments->spm_file);
        // Checked before reading input so that a wrong code fails even on empty input.
        translator.check_language(arguments->source);
        translator.check_language(arguments->target);

        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::cout << translator.translate(line, arguments->source, arguments->target,
                                              arguments->options)
                      << '\n'
                      << std::flush;
        }
        return EXIT_SUCCESS;
    } catch (const UsageError& error) {
        std::cerr << "nllb-translate: " << error.what() << "\n\n" << kUsage;
        return EXIT_FAILURE;
    } catch (const std::exception& error) {
        std::cerr << "nllb-translate: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
