/*
 * Works out which address a request comes from when proxies stand in front of the server. The
 * configured list is parsed once into base addresses and prefix lengths, with IPv4 and IPv6 both
 * held as 16 bytes so that one comparison serves both. For a request, the X-Forwarded-For headers
 * are joined and walked from right to left, past the hops that fall in a listed range, to the
 * first that does not. The lookups only read the ranges.
 */
#include "server/trusted_proxies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace nllb::server {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bare addresses only: no brackets, no port.
std::optional<IpAddress> parse_bare_address(std::string_view text) {
    // inet_pton needs a terminated string, which a view into a longer list or header is not.
    const std::string name(text);
    IpAddress address{};
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        address[10] = address[11] = 0xff;
        // s_addr is already in network order, so its bytes are copied as they lie, behind ten zero
        // bytes and two of 0xff.
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&v4.s_addr), 4, address.begin() + 12);
        return address;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        std::copy_n(v6.s6_addr, 16, address.begin());
        return address;
    }
    return std::nullopt;
}

bool is_mapped_ipv4(const IpAddress& address) {
    return std::all_of(address.begin(), address.begin() + 10,
                       [](std::uint8_t b) { return b == 0; }) &&
           address[10] == 0xff && address[11] == 0xff;
}

// Compares whole bytes while 8 or more bits remain, then only the high bits of the next byte: for
// 12 bits the masks are 0xff and 0xf0. With 0 bits the loop does not run and every address
// matches.
bool same_prefix(const IpAddress& a, const IpAddress& b, int bits) {
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

// The usual text of an address: dotted IPv4 for a mapped one.
std::string address_text(const IpAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (is_mapped_ipv4(address)) inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
    else inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return text;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    text = trim(text);
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && all_digits(rest.substr(1))))
            return std::nullopt;
        // The text between the brackets: for "[::1]:80" close is 4, so three characters from index
        // 1.
        return parse_bare_address(text.substr(1, close - 1));
    }
    // One colon: IPv4 with a port; more: a bare IPv6 address.
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        if (!all_digits(text.substr(colon + 1))) return std::nullopt;
        text = text.substr(0, colon);
    }
    return parse_bare_address(text);
}

TrustedProxies::TrustedProxies(std::string_view list) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view entry = trim(list.substr(0, comma));
        // The list moves on before the entry is checked, so that skipping an empty entry, as after
        // a trailing comma, still makes progress.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry.empty()) continue;
        const std::size_t slash = entry.find('/');
        const std::optional<IpAddress> base = parse_bare_address(entry.substr(0, slash));
        if (!base) throw std::invalid_argument("not an address range: " + std::string(entry));
        const bool v4 = is_mapped_ipv4(*base);
        // Without a slash the full length stands, so the range is a single address.
        int bits = v4 ? 32 : 128;
        if (slash != std::string_view::npos) {
            const std::string_view length = entry.substr(slash + 1);
            const auto [end, error] =
                std::from_chars(length.data(), length.data() + length.size(), bits);
            // The end check refuses trailing characters such as "8x"; an empty length already
            // fails in from_chars.
            if (error != std::errc() || end != length.data() + length.size() || bits < 0 ||
                bits > (v4 ? 32 : 128))
                throw std::invalid_argument("not an address range: " + std::string(entry));
        }
        // An IPv4 length counts from byte 12 of the mapped form, so /8 is stored as 104. Even /0
        // becomes 96 and so still matches IPv4 addresses only.
        ranges_.push_back({*base, v4 ? bits + 96 : bits});
    }
}

bool TrustedProxies::trusts(const IpAddress& address) const {
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& range) {
        return same_prefix(range.base, address, range.bits);
    });
}

bool TrustedProxies::trusts(std::string_view address) const {
    const std::optional<IpAddress> parsed = parse_ip_address(address);
    return parsed && trusts(*parsed);
}

std::string TrustedProxies::client_address(std::string_view peer,
                                           std::string_view forwarded_for) const {
    // The header counts for nothing from an unlisted peer, and the peer's text is returned as it
    // came.
    if (!trusts(peer)) return std::string(peer);
    std::string client(peer);
    while (!forwarded_for.empty()) {
        const std::size_t comma = forwarded_for.rfind(',');
        const std::string_view hop =
            trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
        // Cut before the hop is looked at, so that an empty hop cannot stall the loop.
        forwarded_for =
            comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
        if (hop.empty()) continue;
        const std::optional<IpAddress> address = parse_ip_address(hop);
        if (!address) break;  // a trusted proxy wrote no address: its own peer is all we know
        // Set before the trust check, so that the leftmost hop remains when all are listed. With
        // "a, b, c" and only c listed, client becomes c, then b, and a is never read. The text is
        // rebuilt from the bytes, so a port is gone and one address has one spelling.
        client = address_text(*address);
        if (!trusts(*address)) break;
    }
    return client;
}

std::string client_address(const httplib::Request& request, const TrustedProxies& proxies) {
    if (proxies.empty()) return request.remote_addr;
    // A proxy may add a header of its own rather than extend the client's.
    std::string forwarded_for;
    // Joined in the order received, so the walk from the right starts with the last header's hops.
    const std::size_t headers = request.get_header_value_count("X-Forwarded-For");
    for (std::size_t i = 0; i < headers; ++i) {
        if (i > 0) forwarded_for += ',';
        forwarded_for += request.get_header_value("X-Forwarded-For", i);
    }
    return proxies.client_address(request.remote_addr, forwarded_for);
}

}  // namespace nllb::server
