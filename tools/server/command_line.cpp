#include "server/command_line.h"

#include <charconv>

namespace nllb::server {
namespace {

long long parse_number(const std::string& flag, const std::string& value, long long low, long long high) {
    long long number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < low || number > high)
        throw UsageError(flag + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return number;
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
        } else if (flag == "--host") {
            if (value.empty()) throw UsageError("--host needs an address");
            parsed.settings.host = value;
        } else if (flag == "--port") {
            parsed.settings.port = static_cast<int>(parse_number(flag, value, 0, 65535));
        } else if (flag == "--api-keys") {
            parsed.api_keys_file = value;
        } else if (flag == "--char-limit") {
            parsed.settings.char_limit = parse_number(flag, value, -1, 1LL << 40);
        } else if (flag == "--req-limit") {
            parsed.settings.req_limit = static_cast<int>(parse_number(flag, value, 0, 1000000));
        } else if (flag == "--threads") {
            parsed.settings.threads = static_cast<int>(parse_number(flag, value, 0, 1024));
        } else if (flag == "--cors-origin") {
            parsed.settings.cors_origin = value;
        } else {
            throw UsageError("unknown option " + flag);
        }
    }
    if (parsed.model_dir.empty() || parsed.spm_file.empty()) throw UsageError("--model and --spm are required");
    return parsed;
}

}  // namespace nllb::server
