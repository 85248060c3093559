// Which peers may say who their client is. A balancer in front of the server
// is the peer of every request, so limits and logs keyed by the peer's
// address would lump all its clients together; the balancer names the client
// in X-Forwarded-For instead. Anyone can send that header, so it is read
// only from peers given with --trusted-proxies, and only as far as the hops
// those proxies wrote.
#pragma once

#include <httplib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nllb::server {

// An IP address as 16 bytes, IPv4 as its IPv4-mapped IPv6 form, so that a
// server bound to "::" matches its IPv4 peers against IPv4 ranges.
using IpAddress = std::array<std::uint8_t, 16>;

// The address of text: "192.0.2.1", "2001:db8::1", "[2001:db8::1]",
// "192.0.2.1:8080" or "[2001:db8::1]:8080" (a port is ignored); nullopt for
// anything else.
std::optional<IpAddress> parse_ip_address(std::string_view text);

class TrustedProxies {
public:
    // No proxy trusted: X-Forwarded-For is ignored.
    TrustedProxies() = default;
    // "CIDR,..." such as "127.0.0.1/32,10.0.0.0/8,::1"; an address without a
    // length is that one address. Throws std::invalid_argument naming the
    // entry that is not one.
    explicit TrustedProxies(std::string_view list);

    bool empty() const { return ranges_.empty(); }
    bool trusts(std::string_view address) const;

    // The client of a request from peer whose X-Forwarded-For headers, joined
    // in order with commas, are forwarded_for: the peer itself unless it is
    // trusted; otherwise the rightmost hop that is not a trusted proxy, since
    // every hop left of it was written by someone we do not trust. When every
    // hop is trusted, the leftmost one; when a hop is not an address, the
    // trusted hop right of it.
    std::string client_address(std::string_view peer, std::string_view forwarded_for) const;

private:
    struct Range {
        IpAddress base;
        int bits;  // of the 128
    };
    bool trusts(const IpAddress& address) const;

    std::vector<Range> ranges_;
};

// The client of request for its limits and log line: the peer, or with
// trusted proxies the hop their X-Forwarded-For headers name.
std::string client_address(const httplib::Request& request, const TrustedProxies& proxies);

}  // namespace nllb::server
