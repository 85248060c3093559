/*
 * Decides whether a request may be served, by its Host header, its key and its client's recent
 * request count. Host names from the settings and from headers are brought to one form (trimmed,
 * lower case, no brackets or final dot), so that HostAllowList can compare plain strings. Secrets
 * are read from files line by line, and reading fails loudly rather than giving an empty result.
 * RateLimiter keeps the times of each client's admitted requests under its mutex; the other checks
 * change no state after construction.
 */
#include "server/access_control.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace nllb::server {
namespace {

std::string lowercase(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Returns a view into the caller's text, valid only as long as that text.
std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Same result for every byte of the strings: no early exit on a difference.
bool constant_time_equal(std::string_view a, std::string_view b) {
    const std::size_t length = std::max(a.size(), b.size());
    // Remembers a difference in length, which the zero padding below could hide: "ab" and "ab"
    // followed by a zero byte agree at every position.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

constexpr auto rate_window = std::chrono::seconds(60);
// Clients whose requests all left the window are forgotten once this many
// are remembered, so that many addresses cannot grow the table for ever.
constexpr std::size_t clients_before_sweep = 4096;

}  // namespace

// Takes a bare host, without port or brackets.
bool is_loopback_host(std::string_view host) {
    const std::string name = lowercase(host);
    if (name == "localhost" || name.ends_with(".localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

namespace {

bool is_port(std::string_view text) {
    // Five digits at most keep the number below 100000, so it cannot overflow; 65536 is then
    // refused by the last test.
    if (text.empty() || text.size() > 5) return false;
    unsigned port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    return port <= 65535;
}

bool is_name_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// The host a Host header names, without its port or final dot and in lower
// case; "" unless the header is exactly a host (a name, an IPv4 address or a
// bracketed IPv6 address) and an optional port, so that nothing after the
// port can ride along into an address the server writes back.
std::string host_of_header(std::string_view header) {
    header = trim(header);
    std::string_view host = header;
    std::string_view after;         // ":port" or ""
    if (header.starts_with('[')) {  // [::1]:5000
        const std::size_t close = header.find(']');
        if (close == std::string_view::npos) return {};
        host = header.substr(1, close - 1);
        // Whatever follows the bracket is checked with the port below, so "[::1]x" is refused.
        after = header.substr(close + 1);
        in6_addr v6{};
        if (inet_pton(AF_INET6, std::string(host).c_str(), &v6) != 1) return {};
    } else {
        // An IPv6 address without brackets splits at its first colon: "::1" leaves an empty host
        // and ":" before ":1", which is no port, so it is refused.
        const std::size_t colon = header.find(':');
        if (colon != std::string_view::npos) {
            host = header.substr(0, colon);
            after = header.substr(colon);
        }
        // An empty host passes this test, so ":80" comes back as "", which the callers treat as no
        // host.
        if (!std::all_of(host.begin(), host.end(), is_name_character)) return {};
    }
    // A colon needs a port after it: "localhost:" is refused.
    if (!after.empty() && !(after.front() == ':' && is_port(after.substr(1)))) return {};
    if (host.ends_with('.')) host.remove_suffix(1);  // "localhost." is the same name
    return lowercase(host);
}

// Gives configured names the form host_of_header gives headers; the two must stay in step, or
// allowed names stop matching. It does not strip a port.
std::string host_name(std::string_view name) {
    name = trim(name);
    if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
    if (name.ends_with('.')) name.remove_suffix(1);
    return lowercase(name);
}

bool is_wildcard_address(std::string_view host) {
    in_addr v4{};
    in6_addr v6{};
    const std::string name(host);
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return v4.s_addr == INADDR_ANY;
    return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

}  // namespace

bool is_loopback_host_header(std::string_view header) {
    const std::string host = host_of_header(header);
    return !host.empty() && is_loopback_host(host);
}

HostAllowList::HostAllowList(std::string_view bound_address,
                             const std::vector<std::string>& names) {
    // A wildcard is no host a client would name, so a server bound to one answers to loopback and
    // the listed names only.
    if (!is_wildcard_address(bound_address)) names_.push_back(host_name(bound_address));
    for (const auto& name : names) names_.push_back(host_name(name));
    std::erase(names_, std::string());
}

bool HostAllowList::allows(std::string_view header) const {
    const std::string host = host_of_header(header);
    if (host.empty()) return false;
    return is_loopback_host(host) || std::find(names_.begin(), names_.end(), host) != names_.end();
}

std::vector<std::string> read_api_keys(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read the API key file " + file.string());
    std::vector<std::string> keys;
    for (std::string line; std::getline(in, line);) {
        const std::string_view key = trim(line);
        if (!key.empty()) keys.emplace_back(key);
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells them
    // apart, so that a half-read key list is not used.
    if (in.bad()) throw std::runtime_error("cannot read the API key file " + file.string());
    if (keys.empty()) throw std::runtime_error("the API key file " + file.string() + " holds no key");
    return keys;
}

std::string read_secret_line(const std::filesystem::path& file, std::string_view what) {
    const std::string name = std::string(what) + " file " + file.string();
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read the " + name);
    std::string secret;
    for (std::string line; std::getline(in, line);) {
        const std::string_view text = trim(line);
        if (text.empty()) continue;
        if (!secret.empty()) throw std::runtime_error("the " + name + " holds more than one line");
        // Copies the text, because the view points into line, which the next getline overwrites.
        secret = text;
    }
    if (in.bad()) throw std::runtime_error("cannot read the " + name);
    if (secret.empty()) throw std::runtime_error("the " + name + " holds no " + std::string(what));
    return secret;
}

std::string read_metrics_token(const std::filesystem::path& file) {
    return read_secret_line(file, "metrics token");
}

// The token is a view into the header, so the header must outlive it. "Bearer abc" splits at index
// 6; "Bearer" alone has no space once trimmed and gives nullopt.
std::optional<std::string_view> bearer_token(std::string_view authorization) {
    authorization = trim(authorization);
    const std::size_t space = authorization.find(' ');
    if (space == std::string_view::npos || lowercase(authorization.substr(0, space)) != "bearer")
        return std::nullopt;
    const std::string_view token = trim(authorization.substr(space + 1));
    if (token.empty()) return std::nullopt;
    return token;
}

bool ApiKeys::accepts(std::string_view candidate) const {
    bool accepted = false;
    // |= evaluates the comparison for every key, where || would stop after the first match. With
    // no keys the result is false, so required() has to be asked separately.
    for (const auto& key : keys_) accepted |= constant_time_equal(key, candidate);
    return accepted && !candidate.empty();
}

std::deque<RateLimiter::Clock::time_point>& RateLimiter::recent(const std::string& client,
                                                                Clock::time_point now) {
    // Sweeps before the client's entry is looked up: a new entry is empty, so a later sweep would
    // erase it and leave the returned reference dangling.
    if (recent_.size() >= clients_before_sweep) {
        std::erase_if(recent_, [&](const auto& entry) {
            // Times are appended, so the last is the newest; once it is 60 seconds old, all of
            // them are.
            return entry.second.empty() || entry.second.back() <= now - rate_window;
        });
    }
    auto& times = recent_[client];
    while (!times.empty() && times.front() <= now - rate_window) times.pop_front();
    return times;
}

bool RateLimiter::admit(const std::string& client, Clock::time_point now) {
    if (limit_ <= 0) return true;
    const std::lock_guard lock(mutex_);
    // The reference points into the table and may be used only while the lock is held.
    auto& times = recent(client, now);
    // With limit 2 and requests at 0, 10, 30 and 60 seconds, the third is refused and not stored;
    // at 60 the first has left the window, so the fourth is admitted.
    if (times.size() >= static_cast<std::size_t>(limit_)) return false;
    times.push_back(now);
    return true;
}

bool RateLimiter::exhausted(const std::string& client, Clock::time_point now) {
    if (limit_ <= 0) return false;
    // The mutex is not recursive, so admit and exhausted must not call each other while holding
    // it.
    const std::lock_guard lock(mutex_);
    return recent(client, now).size() >= static_cast<std::size_t>(limit_);
}

}  // namespace nllb::server
