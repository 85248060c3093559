/*
 * Repeats a failed listen on short-lived sockets to learn its reason. The host's resolved
 * addresses are tried in turn until one can be bound and listened on; if none can, the answer is
 * the reason of the last one tried. No socket stays open afterwards.
 */
#include "server/listen_failure.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nllb::server {

std::string listen_failure_reason(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0)
        return gai_strerror(error);
    std::string reason;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const int socket_fd =
            socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (socket_fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        const int yes = 1;
        setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const bool bound = ::bind(socket_fd, address->ai_addr, address->ai_addrlen) == 0 &&
                           ::listen(socket_fd, 1) == 0;
        // Read before close(), which may overwrite errno.
        if (!bound) reason = std::strerror(errno);
        close(socket_fd);
        if (bound) {
            // An earlier address may have left its reason here; one success makes the result
            // empty.
            reason.clear();
            break;
        }
    }
    freeaddrinfo(found);
    return reason;
}

}  // namespace nllb::server
