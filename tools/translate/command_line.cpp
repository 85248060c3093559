#include "translate/command_line.h"

#include <cstddef>
#include <exception>

#include "error.h"

namespace nllb::cli {
namespace {

// A whole-number value of at least `least`.
int parse_count(const std::string& flag, const std::string& value, int least) {
    std::size_t used = 0;
    int number = 0;
    try {
        number = std::stoi(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || number < least)
        throw UsageError(flag + (least > 0 ? " needs a positive number" : " needs a number of at least 0"));
    return number;
}

float parse_number(const std::string& flag, const std::string& value) {
    std::size_t used = 0;
    float number = 0.0f;
    try {
        number = std::stof(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size()) throw UsageError(flag + " needs a number");
    return number;
}

}  // namespace

std::optional<Arguments> parse_arguments(const std::vector<std::string>& args) {
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag == "--help" || flag == "-h") return std::nullopt;
        if (!flag.starts_with("--")) throw UsageError("unexpected argument " + flag);
        if (flag == "--disable-unk") {
            parsed.options.disable_unk = true;
            continue;
        }
        if (flag == "--replace-unknowns") {
            parsed.options.replace_unknowns = true;
            continue;
        }
        if (flag == "--scores") {
            parsed.scores = true;
            continue;
        }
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
            parsed.options.beam_size = parse_count(flag, value, 1);
        } else if (flag == "--repetition-penalty") {
            parsed.options.repetition_penalty = parse_number(flag, value);
        } else if (flag == "--no-repeat-ngram-size") {
            parsed.options.no_repeat_ngram_size = parse_count(flag, value, 0);
        } else if (flag == "--alternatives") {
            parsed.options.num_hypotheses = parse_count(flag, value, 1);
            parsed.alternatives = true;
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
    if (parsed.scores && !parsed.alternatives) throw UsageError("--scores needs --alternatives");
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
