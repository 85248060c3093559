#include "translate/command_line.h"

#include <cstddef>
#include <exception>

#include "error.h"
#include "text/language_codes.h"

namespace nllb::cli {
namespace {

int parse_beam(const std::string& value) {
    std::size_t used = 0;
    int beam = 0;
    try {
        beam = std::stoi(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || beam < 1)
        throw UsageError("--beam needs a positive number");
    return beam;
}

}  // namespace

std::optional<Arguments> parse_arguments(const std::vector<std::string>& args) {
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag == "--help" || flag == "-h") return std::nullopt;
        if (!flag.starts_with("--")) throw UsageError("unexpected argument " + flag);
        if (i + 1 >= args.size()) throw UsageError("missing value after " + flag);
        const std::string& value = args[++i];
        if (flag == "--model") {
            parsed.model_dir = value;
        } else if (flag == "--spm") {
            parsed.spm_file = value;
        } else if (flag == "--source") {
            parsed.source = text::to_flores(value);
        } else if (flag == "--target") {
            parsed.target = text::to_flores(value);
        } else if (flag == "--beam") {
            parsed.options.beam_size = parse_beam(value);
        } else if (flag == "--input") {
            parsed.input = value;
        } else if (flag == "--output") {
            parsed.output = value;
        } else {
            throw UsageError("unknown option " + flag);
        }
    }
    if (parsed.model_dir.empty() || parsed.spm_file.empty() || parsed.source.empty() ||
        parsed.target.empty()) {
        throw UsageError("--model, --spm, --source and --target are required");
    }
    // The library's own bounds (such as the largest beam) are usage errors here.
    try {
        validate(parsed.options);
    } catch (const Error& error) {
        throw UsageError(error.what());
    }
    return parsed;
}

bool is_standard_stream(const std::string& path) { return path.empty() || path == "-"; }

}  // namespace nllb::cli
