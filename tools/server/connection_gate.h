// Where a connection waits until its request's head has arrived whole. One
// thread holds every such connection in an epoll set, so that a client that
// sends nothing, or its headers a few bytes at a time, costs a descriptor and
// a small buffer rather than one of the threads that serve requests; a
// connection whose head is not complete by its deadline is closed. Kept-alive
// connections come back here between requests for the same reason.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nllb::server {

struct GateLimits {
    // The whole head of a request (request line and headers), counted from
    // the connection's start or, on a kept-alive connection, its first byte.
    std::chrono::milliseconds header_timeout{10000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idle_timeout{10000};
    // Connections open at once from one address (0: no cap), and from all.
    std::size_t per_address = 32;
    std::size_t total = 4096;
    // The longest head taken; a longer one gets 431.
    std::size_t head_bytes = 16 << 10;
};

// A connection the gate took: its socket, both ends as the HTTP library
// writes them, and the bytes read from it that no request has used yet.
struct HeldConnection {
    int fd = -1;
    std::string remote_address;
    int remote_port = -1;
    std::string local_address;
    int local_port = -1;
    std::string buffered;
    std::chrono::steady_clock::time_point deadline;
    bool kept_alive = false;  // waiting for a next request, not a first one
};

// Writes a complete HTTP answer with a JSON error to a connection that is then
// closed, without blocking: the refusals of the gate and the serving threads.
void refuse_connection(int fd, int status, const std::string& message, int retry_after_seconds = 0);

class ConnectionGate {
public:
    // ready gets each connection whose head is complete, and moves it away;
    // it returns false, leaving it, when no thread can take it, and the
    // connection is then refused (503).
    // exempt tells addresses the per-address cap does not apply to (trusted
    // proxies, whose connections carry many clients).
    ConnectionGate(GateLimits limits, std::function<bool(HeldConnection&)> ready,
                   std::function<bool(const std::string&)> exempt);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // A newly accepted socket, from the listening thread. Refused at once (and
    // closed) past the per-address or total cap.
    void admit(int fd);
    // A connection back from a served request, to wait for its next one.
    void keep(HeldConnection connection);
    // Closes a connection for good and forgets it.
    void close(HeldConnection& connection);
    // Closes every connection waiting here and stops the thread.
    void stop();

private:
    void run();
    void wake();
    // epoll thread only:
    void take_new();
    void read_from(int fd);
    void expire(std::chrono::steady_clock::time_point now);
    void dispatch(HeldConnection& connection);
    void refuse(HeldConnection& connection, int status, const std::string& message);
    void release_address(const std::string& address);

    const GateLimits limits_;
    const std::function<bool(HeldConnection&)> ready_;
    const std::function<bool(const std::string&)> exempt_;
    int epoll_fd_ = -1;
    int wake_fd_ = -1;

    std::mutex mutex_;  // guards incoming_, per_address_, open_, stopping_
    std::vector<HeldConnection> incoming_;
    std::map<std::string, std::size_t> per_address_;
    std::size_t open_ = 0;
    bool stopping_ = false;

    std::map<int, HeldConnection> waiting_;  // the epoll thread's
    std::thread thread_;
};

}  // namespace nllb::server
