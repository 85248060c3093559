// Whether the client of a request being handled is still connected.
// cpp-httplib 0.11 hands a handler neither its connection's socket nor any
// sign that the client left, so a request whose client gave up would be
// translated to the end for nobody. This finds the socket once, among the
// process's descriptors, by the request's two ends (local and remote address
// and port, unique among open TCP connections, and held open by the thread
// that handles the request), and then only looks at its state: it never
// reads from, writes to or closes the socket, which stays the library's.
#pragma once

#include <string>

namespace nllb::server {

// One end of a TCP connection as cpp-httplib writes it (getnameinfo's
// numeric host: "127.0.0.1", "::1").
struct SocketEnd {
    std::string address;
    int port = -1;
};

class ClientConnection {
public:
    ClientConnection(const SocketEnd& local, const SocketEnd& remote);

    // Whether the socket was found; when not, the client is taken to be there.
    bool found() const { return socket_ >= 0; }
    // False once the client has closed or reset the connection. Bytes it sent
    // after the request (a pipelined next request) do not count as leaving; a
    // client that shuts down only its sending side does, since a request
    // cannot tell that apart from a close before writing to the socket.
    bool still_connected() const;

private:
    int socket_ = -1;
};

}  // namespace nllb::server
