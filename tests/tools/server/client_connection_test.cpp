// Finding a request's connection among the process's sockets by its two ends,
// and telling a client that left from one that is still there, over real
// loopback TCP connections.
#include "server/client_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using nllb::server::ClientConnection;
using nllb::server::SocketEnd;

int port_of(int descriptor, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (peer) getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    else getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A listening socket, a client connected to it and the server's end of that
// connection, as the server's connection thread holds it.
class LoopbackConnection {
public:
    LoopbackConnection() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        address.sin_port = htons(static_cast<uint16_t>(port_of(listener_, false)));
        client_ = socket(AF_INET, SOCK_STREAM, 0);
        connected_ = connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        server_ = accept(listener_, nullptr, nullptr);
    }
    ~LoopbackConnection() {
        for (const int descriptor : {listener_, client_, server_})
            if (descriptor >= 0) close(descriptor);
    }

    bool connected() const { return connected_ && server_ >= 0; }
    SocketEnd server_end() const { return {"127.0.0.1", port_of(server_, false)}; }
    SocketEnd client_end() const { return {"127.0.0.1", port_of(server_, true)}; }
    int client() const { return client_; }
    // The client closes its end; with reset, at once with an RST instead of a FIN.
    void close_client(bool reset) {
        if (reset) {
            const linger abort{1, 0};
            setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(client_);
        client_ = -1;
    }

private:
    int listener_ = -1;
    int client_ = -1;
    int server_ = -1;
    bool connected_ = false;
};

// The state after the peer's packets had time to arrive (at most 2 s).
bool settles_disconnected(const ClientConnection& connection) {
    for (int i = 0; i < 200 && connection.still_connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !connection.still_connected();
}

TEST(ClientConnection, AClientThatClosesOrResetsIsGoneAndOneThatSendsMoreIsNot) {
    for (const bool reset : {false, true}) {
        LoopbackConnection loopback;
        ASSERT_TRUE(loopback.connected());
        const ClientConnection connection(loopback.server_end(), loopback.client_end());
        ASSERT_TRUE(connection.found()) << reset;
        EXPECT_TRUE(connection.still_connected()) << reset;
        // A pipelined next request waits unread: the client is still there.
        const std::string next = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
        ASSERT_EQ(send(loopback.client(), next.data(), next.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(next.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(connection.still_connected()) << reset;
        loopback.close_client(reset);
        EXPECT_TRUE(settles_disconnected(connection)) << reset;
    }
}

TEST(ClientConnection, EndsOfNoOpenConnectionAreNotFoundAndCountAsConnected) {
    LoopbackConnection loopback;
    ASSERT_TRUE(loopback.connected());
    const SocketEnd server = loopback.server_end();
    const SocketEnd client = loopback.client_end();
    for (const auto& [local, remote] :
         {std::pair{server, SocketEnd{"127.0.0.1", client.port + 1}},
          std::pair{server, SocketEnd{"127.0.0.2", client.port}},
          std::pair{SocketEnd{"::1", server.port}, client}, std::pair{server, SocketEnd{}}}) {
        const ClientConnection connection(local, remote);
        EXPECT_FALSE(connection.found())
            << local.address << ":" << local.port << " " << remote.address << ":" << remote.port;
        EXPECT_TRUE(connection.still_connected());
    }
}

}  // namespace
