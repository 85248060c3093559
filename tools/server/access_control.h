// Who may use the server: the Host header check against DNS rebinding, API
// keys compared in constant time, and the per-minute request limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nllb::server {

// True for a name or address of this machine: "localhost" (and names under
// it), 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// True for the value of a Host header (a port may follow) naming this machine.
bool is_loopback_host_header(std::string_view header);

// The keys of an --api-keys file: one a line, white space around a key and
// empty lines ignored. Throws std::runtime_error when the file cannot be read
// or holds no key.
std::vector<std::string> read_api_keys(const std::filesystem::path& file);

class ApiKeys {
public:
    explicit ApiKeys(std::vector<std::string> keys) : keys_(std::move(keys)) {}
    bool required() const { return !keys_.empty(); }
    // Compares the candidate with every key, each in time that depends on the
    // lengths only, so the time taken tells nothing about a key's bytes nor
    // which key matched.
    bool accepts(std::string_view candidate) const;

private:
    std::vector<std::string> keys_;
};

// At most `limit` requests per client in any 60 seconds (limit 0: no limit).
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimiter(int limit) : limit_(limit) {}
    // Counts a request of client (a key or an address) made at now; false when
    // the client is over its limit (the refused request is not counted).
    bool admit(const std::string& client, Clock::time_point now = Clock::now());

private:
    int limit_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> recent_;
};

}  // namespace nllb::server
