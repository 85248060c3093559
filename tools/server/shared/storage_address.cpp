#include "server/shared/storage_address.h"

#include <charconv>
#include <stdexcept>

#include "server/access_control.h"

namespace nllb::server {
namespace {

// from_chars stops quietly at the first character that is no digit, so the end is compared too:
// "6379x" is refused. A number too large for int is reported through error.
int whole_number(std::string_view text, int low, int high, const char* what) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        throw std::invalid_argument(std::string(what) + " must be a number from " +
                                    std::to_string(low) + " to " + std::to_string(high));
    return value;
}

}  // namespace

StorageAddress parse_storage_url(std::string_view url) {
    constexpr std::string_view scheme = "redis://";
    if (!url.starts_with(scheme))
        throw std::invalid_argument(
            "the shared storage must be a redis://[:PASSWORD@]HOST:PORT[/DB] URL");
    std::string_view rest = url.substr(scheme.size());
    StorageAddress address;
    // The last '@' ends the password, so ":a@b@host" gives the password "a@b". It is taken as
    // written, without percent-decoding.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        std::string_view user_info = rest.substr(0, at);
        // Redis 6's ACL users are not taken: only the password of "default".
        if (!user_info.starts_with(':'))
            throw std::invalid_argument(
                "the URL's password must follow a colon: redis://:PASSWORD@HOST:PORT");
        address.password = std::string(user_info.substr(1));
        rest.remove_prefix(at + 1);
    }
    // The path keeps its slash: "host:1/2" splits into "host:1" and "/2". Without a slash the path
    // is empty.
    std::string_view host_port = rest.substr(0, rest.find('/'));
    std::string_view path = rest.substr(host_port.size());
    std::string_view port;
    // "[::1]:6380" gives the host "::1" without brackets and the port "6380".
    if (host_port.starts_with('[')) {
        const auto close = host_port.find(']');
        if (close == std::string_view::npos)
            throw std::invalid_argument("an IPv6 host lacks its ']'");
        address.host = std::string(host_port.substr(1, close - 1));
        std::string_view after = host_port.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            throw std::invalid_argument("only a port may follow the host");
        if (!after.empty()) port = after.substr(1);
    } else {
        const auto colon = host_port.find(':');
        address.host = std::string(host_port.substr(0, colon));
        if (colon != std::string_view::npos) port = host_port.substr(colon + 1);
        // A second colon, as in "::1", means an unbracketed IPv6 host, whose port could not be
        // told apart. Without any colon, colon + 1 wraps to 0 and the search finds nothing.
        if (host_port.find(':', colon + 1) != std::string_view::npos &&
            colon != std::string_view::npos)
            throw std::invalid_argument("an IPv6 host must be written in brackets");
    }
    if (address.host.empty()) throw std::invalid_argument("the URL names no host");
    // An empty port, as in "host:", keeps the default, and a path of just "/" keeps database 0.
    if (!port.empty()) address.port = whole_number(port, 1, 65535, "the port");
    if (!path.empty() && path != "/")
        address.database = whole_number(path.substr(1), 0, 15, "the database");
    return address;
}

std::string describe(const StorageAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return "redis://" + std::string(address.password.empty() ? "" : ":***@") +
           (v6 ? "[" + address.host + "]" : address.host) + ':' + std::to_string(address.port) +
           '/' + std::to_string(address.database);
}

std::string read_storage_password(const std::filesystem::path& file) {
    return read_secret_line(file, "shared storage password");
}

}  // namespace nllb::server
