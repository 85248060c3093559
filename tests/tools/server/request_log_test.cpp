// The request log's lines: fields in both formats, addresses masked, and
// nothing a client sends able to break a line or add a field.
#include "server/request_log.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nllb::server::format_request;
using nllb::server::LogFormat;
using nllb::server::masked_address;
using nllb::server::RequestRecord;

// Checks how one finished request becomes a log line, as text or as JSON. The tests share this
// record, in which only endpoint and address vary, and pass it to format_request with a format and
// a flag that says whether the full address is shown. The unplaced styles are not set here and
// appear as 0, and the duration of 6.94 ms is printed as 6.9.
RequestRecord record(std::string endpoint, std::string address) {
    return {std::chrono::system_clock::time_point(std::chrono::milliseconds(1797510272876)),
            std::move(endpoint),
            200,
            6.94,
            std::move(address),
            28,
            6,
            2};
}

TEST(RequestLog, AddressesLoseTheirLastPart) {
    // The part after the last dot or colon is replaced by x. Text with neither is dropped whole,
    // so an unexpected value does not reach the log.
    const struct {
        const char* address;
        const char* masked;
    } cases[] = {
        {"192.168.1.27", "192.168.1.x"},
        {"127.0.0.1", "127.0.0.x"},
        {"::1", "::x"},
        {"2001:db8::8a2e:370:7334", "2001:db8::8a2e:370:x"},
        {"", "x"},
        {"not an address", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(masked_address(c.address), c.masked) << c.address;
}

TEST(RequestLog, ALineHoldsTheFieldsInEitherFormat) {
    EXPECT_EQ(format_request(record("/translate", "192.168.1.27"), LogFormat::text, false),
              "2026-12-17T12:24:32.876Z /translate 200 6.9ms 192.168.1.x in=28 out=6 sentences=2 "
              "styles_unplaced=0");
    EXPECT_EQ(format_request(record("/translate", "192.168.1.27"), LogFormat::text, true),
              "2026-12-17T12:24:32.876Z /translate 200 6.9ms 192.168.1.27 in=28 out=6 sentences=2 "
              "styles_unplaced=0");
    const auto json = nlohmann::json::parse(
        format_request(record("/detect", "10.0.0.5"), LogFormat::json, false));
    // Comparing parsed values leaves the order of the keys open, but a missing or extra field
    // fails.
    EXPECT_EQ(json, (nlohmann::json{{"time", "2026-12-17T12:24:32.876Z"},
                                    {"endpoint", "/detect"},
                                    {"status", 200},
                                    {"duration_ms", 6.9},
                                    {"address", "10.0.0.x"},
                                    {"characters_in", 28},
                                    {"characters_out", 6},
                                    {"sentences", 2},
                                    {"styles_unplaced", 0}}));
}

TEST(RequestLog, AHostilePathCannotBreakTheLine) {
    // The path holds a newline followed by a forged entry, a quote and brace that could close a
    // JSON string, and 500 more characters.
    const std::string path =
        "/x\n2026-01-01T00:00:00.000Z /translate 200 \"} " + std::string(500, 'a');
    for (const LogFormat format : {LogFormat::text, LogFormat::json}) {
        const std::string line = format_request(record(path, "127.0.0.1"), format, false);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // The path alone is longer than 500 characters, so a line under 300 shows that it was cut.
        EXPECT_LT(line.size(), 300u);
    }
    // The newline has become a question mark, and the 2 after it is the forged entry's first
    // character.
    EXPECT_EQ(nlohmann::json::parse(
                  format_request(record(path, "127.0.0.1"), LogFormat::json, false))["endpoint"]
                  .get<std::string>()
                  .substr(0, 4),
              "/x?2");
}

}  // namespace
