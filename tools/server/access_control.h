// Who may use the server: the Host header check against DNS rebinding, API
// keys compared in constant time, and the per-minute request limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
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

// The host names a server answers to, against DNS rebinding: a page on another
// site can reach the server through a name of its own that resolves to the
// server's address, but its requests' Host header still names that site.
class HostAllowList {
public:
    // Loopback names and addresses, bound_address (unless it is a wildcard
    // such as 0.0.0.0) and the names given (compared without case, a final
    // dot ignored).
    HostAllowList(std::string_view bound_address, const std::vector<std::string>& names);
    // Whether a Host header's value (a port may follow) names an allowed host.
    bool allows(std::string_view header) const;

private:
    std::vector<std::string> names_;
};

// The keys of an --api-keys file: one a line, white space around a key and
// empty lines ignored. Throws std::runtime_error when the file cannot be read
// or holds no key.
std::vector<std::string> read_api_keys(const std::filesystem::path& file);

// The one line of a file holding a secret (a token, a password), white
// space around it ignored; `what` names the secret in errors. Throws
// std::runtime_error when the file cannot be read, holds nothing or holds
// more than one line of text.
std::string read_secret_line(const std::filesystem::path& file, std::string_view what);

// The bearer token of a --metrics-token-file: its one line, white space around
// it ignored. Throws std::runtime_error when the file cannot be read, holds no
// token or holds more than one line of text.
std::string read_metrics_token(const std::filesystem::path& file);

// The token of an Authorization header's Bearer scheme, whose name has no
// case (RFC 7235); nullopt for another scheme or no token.
std::optional<std::string_view> bearer_token(std::string_view authorization);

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
    // Whether client's next request would be refused, without counting one.
    bool exhausted(const std::string& client, Clock::time_point now = Clock::now());

private:
    // The client's requests still in the window; mutex_ held.
    std::deque<Clock::time_point>& recent(const std::string& client, Clock::time_point now);

    int limit_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> recent_;
};

}  // namespace nllb::server
