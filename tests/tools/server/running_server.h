// An ApiServer on a free loopback port for the length of a test, and a raw
// socket for what no well-behaved client sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "api/translator.h"
#include "server/api_server.h"

namespace nllb::testing {

inline const std::filesystem::path fixture_root = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

// The tiny model, loaded once for every test of the program.
inline const Translator& tiny_translator() {
    static const Translator translator(fixture_root / "model-int8", fixture_root / "spm.model");
    return translator;
}

// Default settings changed by change.
template <typename Change>
server::ServerSettings settings(Change change) {
    server::ServerSettings s;
    change(s);
    return s;
}

class RunningServer {
public:
    explicit RunningServer(server::ServerSettings settings = {}) {
        settings.port = 0;
        if (settings.io_timeout == server::ServerSettings{}.io_timeout) settings.io_timeout = std::chrono::seconds(1);
        if (settings.header_timeout == server::ServerSettings{}.header_timeout)
            settings.header_timeout = std::chrono::seconds(1);
        // The log's lines are checked against the program (server_program_test);
        // here they would only bury a failing test's output.
        settings.log_requests = false;
        server_ = std::make_unique<server::ApiServer>(settings, tiny_translator());
        port_ = server_->bind();
        thread_ = std::thread([this] { server_->run(); });
    }
    ~RunningServer() {
        server_->stop();
        thread_.join();
    }

    int port() const { return port_; }
    httplib::Client client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        return client;
    }
    server::ApiServer& api() { return *server_; }

private:
    std::unique_ptr<server::ApiServer> server_;
    int port_ = 0;
    std::thread thread_;
};

// A plain TCP connection to the server.
class RawConnection {
public:
    // From source, a loopback address such as "127.0.0.2", when given: every
    // 127.x.y.z address is this machine, so tests can be several clients.
    explicit RawConnection(int port, const char* source = nullptr)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives until the server closes the connection or `wait` passes
    // without a byte; closed() tells which.
    std::string receive(std::chrono::milliseconds wait) {
        std::string received;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return received;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                return received;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    bool closed() const { return closed_; }
    // Ends the sending side only: the server sees the request's end, and the
    // answer can still be read.
    void finish_sending() const { ::shutdown(fd_, SHUT_WR); }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

}  // namespace nllb::testing
