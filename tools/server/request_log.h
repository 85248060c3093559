// One line on standard error for each request the server answers: when, which
// endpoint, the status, how long it took and how much was translated. Never a
// text, a key or (unless asked) a client's whole address, so that the log can
// be kept and shared without holding what people translated or who they are.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace nllb::server {

enum class LogFormat { text, json };

struct RequestRecord {
    std::chrono::system_clock::time_point time;  // when the request was read
    std::string endpoint;                        // the path, without its query
    int status = 0;
    double duration_ms = 0.0;
    std::string address;  // the client's, as given
    std::size_t characters_in = 0;
    std::size_t characters_out = 0;
    std::size_t sentences = 0;
    std::size_t styles_unplaced =
        0;  // HTML blocks given their first style throughout (no alignment)
};

// The client's address with its last part masked: "192.168.1.x" for IPv4,
// the last group for IPv6 ("2001:db8::x"); anything else becomes "x".
std::string masked_address(std::string_view address);

// The record as one line, without its newline. show_address false masks the
// address (masked_address); the endpoint is cut at 100 bytes and any byte
// outside printable ASCII in it becomes '?', so a request line cannot forge
// log lines or fields.
std::string format_request(const RequestRecord& record, LogFormat format, bool show_address);

}  // namespace nllb::server
