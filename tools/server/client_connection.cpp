/*
 * Picks out the socket that carries a request by comparing both ends of the process's open
 * descriptors with the ends the caller names, then polls that socket for signs of a hang-up. The
 * search runs once, in the constructor; later calls to still_connected() only poll the descriptor
 * it kept. When no socket was found, or the poll fails, the client counts as still there.
 */
#include "server/client_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <charconv>
#include <string_view>

namespace nllb::server {
namespace {

// The end as cpp-httplib names it, so that the two compare as strings.
bool is_end(const sockaddr_storage& address, socklen_t length, const SocketEnd& end) {
    int port = -1;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    else return false;
    if (port != end.port) return false;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr,
                    0, NI_NUMERICHOST) != 0)
        return false;
    return end.address == host;
}

bool has_ends(int descriptor, const SocketEnd& local, const SocketEnd& remote) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        !is_end(address, length, local))
        return false;
    // getsockname() stored the size of the address it returned in length, so the full buffer size
    // is set again for getpeername().
    length = sizeof address;
    return getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           is_end(address, length, remote);
}

// The open descriptor whose socket has these two ends, or -1. The process's
// descriptors are listed by /proc/self/fd (readable also under systemd's
// ProtectProc=invisible, which hides other processes only).
int find_socket(const SocketEnd& local, const SocketEnd& remote) {
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return -1;
    const int own = dirfd(folder);
    int found = -1;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view name = entry->d_name;
        int descriptor = -1;
        const auto [end, error] =
            std::from_chars(name.data(), name.data() + name.size(), descriptor);
        // Skips "." and "..", which are not numbers, and the descriptor of this very listing,
        // which closedir() closes.
        if (error != std::errc() || end != name.data() + name.size() || descriptor == own) continue;
        if (has_ends(descriptor, local, remote)) {
            found = descriptor;
            break;
        }
    }
    closedir(folder);
    return found;
}

}  // namespace

ClientConnection::ClientConnection(const SocketEnd& local, const SocketEnd& remote)
    : socket_(local.port > 0 && remote.port > 0 ? find_socket(local, remote) : -1) {}

bool ClientConnection::still_connected() const {
    if (socket_ < 0) return true;
    pollfd state{socket_, POLLRDHUP, 0};
    // The timeout of 0 makes poll() return at once. Bytes waiting to be read do not show up, since
    // POLLIN is not asked for.
    if (poll(&state, 1, 0) <= 0) return true;
    return (state.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace nllb::server
