// Debian's redis-server on a free loopback port, in a folder of its own and
// without persistence, for the length of a test; stop() and start() again
// on the same port play a Redis that goes away and comes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "server_process.h"

namespace nllb::testing {

// Runs a real redis-server for a test and takes it down afterwards. The system picks the port: a
// socket is bound to port 0, the number it got is read back, and the socket is closed so that
// Redis can bind it. The constructor settles port and folder once and calls start(); stop() keeps
// both, so a later start() answers at the same url().
inline int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class RedisProcess {
public:
    explicit RedisProcess(std::string password = {})
        : port_(free_loopback_port()), password_(std::move(password)) {
        folder_ =
            std::filesystem::temp_directory_path() / ("nllb-redis-test-" + std::to_string(port_));
        std::filesystem::create_directories(folder_);
        start();
    }
    ~RedisProcess() {
        stop();
        // The overload with an error code does not throw, which matters in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void start() {
        std::vector<std::string> arguments = {"--port",       std::to_string(port_),
                                              "--bind",       "127.0.0.1",
                                              "--save",       "",
                                              "--appendonly", "no",
                                              "--dir",        folder_.string(),
                                              "--logfile",    ""};
        if (!password_.empty()) arguments.insert(arguments.end(), {"--requirepass", password_});
        process_ = std::make_unique<Program>(arguments, NLLB_REDIS_SERVER_PROGRAM);
        // Redis needs a moment before it listens. This tries up to 200 times, 10 ms apart, so
        // about two seconds at most.
        for (int i = 0; i < 200 && !accepts_connections(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void stop() {
        // A test may have stopped Redis itself before the destructor does so again.
        if (!process_) return;
        process_->signal(SIGKILL);
        // Waiting until the process is gone frees the port for the next start().
        process_->wait_for_exit();
        process_.reset();
    }

    int port() const { return port_; }
    // The password is not part of the URL, so a test that sets one must pass it on separately.
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

private:
    int port_;
    std::string password_;
    std::filesystem::path folder_;
    std::unique_ptr<Program> process_;
};

}  // namespace nllb::testing
