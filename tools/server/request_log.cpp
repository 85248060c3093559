/*
 * Builds the log line for one request, as JSON or as plain text. format_request prepares the
 * address, endpoint and duration once and then fills either layout from the same values, so both
 * carry the same fields. The functions keep no state and return the line instead of writing it.
 */
#include "server/request_log.h"

#include <arpa/inet.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace nllb::server {
namespace {

constexpr std::size_t max_endpoint_bytes = 100;

std::string clean_endpoint(std::string_view endpoint) {
    std::string out(endpoint.substr(0, max_endpoint_bytes));
    // Space is below 0x21 and is replaced as well, since the text format separates its fields with
    // spaces: "/a b" becomes "/a?b". Bytes above 0x7F are caught whether char is signed (negative,
    // so below 0x21) or unsigned.
    for (char& c : out)
        if (c < 0x21 || c > 0x7E) c = '?';
    return out;
}

std::string utc_time(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // The remainder keeps the part below a second: 1700000000123 ms gives 123.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() %
        1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];  // room for any int in every field, so nothing can be cut
    // tm_year counts from 1900 and tm_mon from 0, so January 2024 is held as 124 and 0.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace

std::string masked_address(std::string_view address) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(address);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return text.substr(0, text.rfind('.') + 1) + 'x';
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return text.substr(0, text.rfind(':') + 1) + 'x';
    return "x";
}

std::string format_request(const RequestRecord& record, LogFormat format, bool show_address) {
    const std::string address = show_address ? record.address : masked_address(record.address);
    const std::string endpoint = clean_endpoint(record.endpoint);
    char duration[32];
    // Rounding happens once, as text; the JSON branch turns it back into a number, so 12.345 is
    // logged as 12.3 in both formats.
    std::snprintf(duration, sizeof duration, "%.1f", record.duration_ms);
    if (format == LogFormat::json) {
        const nlohmann::json line = {{"time", utc_time(record.time)},
                                     {"endpoint", endpoint},
                                     {"status", record.status},
                                     {"duration_ms", std::stod(duration)},
                                     {"address", address},
                                     {"characters_in", record.characters_in},
                                     {"characters_out", record.characters_out},
                                     {"sentences", record.sentences},
                                     {"styles_unplaced", record.styles_unplaced}};
        return line.dump();
    }
    return utc_time(record.time) + ' ' + endpoint + ' ' + std::to_string(record.status) + ' ' +
           duration + "ms " + address + " in=" + std::to_string(record.characters_in) +
           " out=" + std::to_string(record.characters_out) +
           " sentences=" + std::to_string(record.sentences) +
           " styles_unplaced=" + std::to_string(record.styles_unplaced);
}

}  // namespace nllb::server
