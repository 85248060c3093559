/*
 * Holds accepted connections until the head of a request has arrived, and only then passes them to
 * the ready callback, so that a slow client occupies no serving thread. One thread owns the epoll
 * set's connections and waiting_; other threads hand connections over through incoming_, under the
 * mutex, and wake it through an eventfd. A connection goes from admit() to take_new(), read_from()
 * and dispatch(), and comes back through keep() for its next request. The counts raised in admit()
 * are lowered by release_address(), which both close() and refuse() call.
 */
#include "server/connection_gate.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace nllb::server {
namespace {

using Clock = std::chrono::steady_clock;

const char* reason_phrase(int status) {
    switch (status) {
        case 408: return "Request Timeout";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        default: return "Service Unavailable";
    }
}

// The numeric host and port of an address, as the HTTP library writes them.
void describe(const sockaddr_storage& address, socklen_t length, std::string& host, int& port) {
    char name[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, name, sizeof name, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        host = name;
        port = std::atoi(service);
    }
}

bool head_complete(const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; }

// Serves both as the longest sleep of epoll_wait() and as the spacing of the expiry sweeps, so a
// connection may outlive its deadline by a moment.
constexpr auto expiry_interval = std::chrono::milliseconds(100);

}  // namespace

// Takes over the descriptor and closes it whether or not the answer could be sent. It touches no
// counts, so it also serves connections that were never counted.
void refuse_connection(int fd, int status, const std::string& message, int retry_after_seconds) {
    const std::string body = nlohmann::json{{"error", message}}.dump();
    std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n";
    if (retry_after_seconds > 0)
        answer += "Retry-After: " + std::to_string(retry_after_seconds) + "\r\n";
    answer += "\r\n" + body;
    // A fresh socket's send buffer takes the whole answer; one that does not
    // is a client that does not read, and gets what fits.
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // Unread bytes at close would reset the connection, and the client could
    // lose the answer before reading it.
    char discard[4096];
    // Reads at most 16 times 4096 bytes, 65536 in all, so a client that keeps sending cannot hold
    // the calling thread here.
    for (int i = 0; i < 16 && ::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

ConnectionGate::ConnectionGate(GateLimits limits, std::function<bool(HeldConnection&)> ready,
                               std::function<bool(const std::string&)> exempt)
    : limits_(limits), ready_(std::move(ready)), exempt_(std::move(exempt)) {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_fd_ < 0 || wake_fd_ < 0)
        throw std::runtime_error("cannot make the connection gate's epoll set");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
    // Started last, because run() uses both descriptors right away.
    thread_ = std::thread([this] { run(); });
}

ConnectionGate::~ConnectionGate() {
    stop();
    ::close(epoll_fd_);
    ::close(wake_fd_);
}

// Owns fd from here on: it is closed, refused or queued in incoming_. The connection is counted
// before it is queued, so the limits also cover those the gate's thread has not seen yet.
void ConnectionGate::admit(int fd) {
    HeldConnection connection;
    connection.fd = fd;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        describe(address, length, connection.remote_address, connection.remote_port);
    length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        describe(address, length, connection.local_address, connection.local_port);
    // Asked before the mutex is taken, so that the callback does not run under it.
    const bool exempt = exempt_(connection.remote_address);
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            lock.unlock();
            ::close(fd);
            return;
        }
        // The total applies to exempt addresses too. As in the other refusals here, the lock is
        // released first, since answering means socket calls that would hold up other threads.
        if (open_ >= limits_.total) {
            lock.unlock();
            refuse_connection(
                fd, 503, "Service unavailable: the server holds as many connections as it takes",
                5);
            return;
        }
        std::size_t& from_address = per_address_[connection.remote_address];
        if (!exempt && limits_.per_address > 0 && from_address >= limits_.per_address) {
            if (from_address == 0) per_address_.erase(connection.remote_address);
            lock.unlock();
            // Not refuse(), which would lower counts that this connection has not raised. With a
            // limit of 32, the 33rd connection open at once ends here.
            refuse_connection(fd, 429,
                              "Too many requests: at most " + std::to_string(limits_.per_address) +
                                  " connections from one address",
                              5);
            return;
        }
        ++from_address;
        ++open_;
    }
    // read_from() reads until the socket has nothing left, which would block the gate's only
    // thread on a blocking socket.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    connection.deadline = Clock::now() + limits_.header_timeout;
    {
        const std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(connection));
    }
    wake();
}

void ConnectionGate::keep(HeldConnection connection) {
    // Bytes left over from the last read already belong to the next request, so that head gets the
    // shorter rules of a started one; an empty buffer means an idle connection.
    connection.kept_alive = connection.buffered.empty();
    connection.deadline =
        Clock::now() + (connection.kept_alive ? limits_.idle_timeout : limits_.header_timeout);
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) {
            incoming_.push_back(std::move(connection));
            // Moving does not clear the plain descriptor, so -1 marks it as handed over. If the
            // gate is stopping, it still holds its value and is closed below.
            connection.fd = -1;
        }
    }
    if (connection.fd >= 0) close(connection);
    else wake();
}

// Resets the descriptor, so a second call does nothing and the counts go down once.
void ConnectionGate::close(HeldConnection& connection) {
    if (connection.fd < 0) return;
    ::close(connection.fd);
    connection.fd = -1;
    release_address(connection.remote_address);
}

void ConnectionGate::release_address(const std::string& address) {
    const std::lock_guard lock(mutex_);
    const auto found = per_address_.find(address);
    // Entries that reach 0 are erased, or the map would grow with every address ever seen.
    if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
    --open_;
}

// The order matters: once the thread has been joined, waiting_ can be used without a lock.
// Connections the ready callback has taken are not closed here; keep() closes them when they come
// back.
void ConnectionGate::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    std::vector<HeldConnection> left;
    {
        const std::lock_guard lock(mutex_);
        // Swapped out first because close() takes the mutex itself.
        left.swap(incoming_);
    }
    for (auto& connection : left) close(connection);
    for (auto& [fd, connection] : waiting_) close(connection);
    waiting_.clear();
}

void ConnectionGate::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void ConnectionGate::run() {
    epoll_event events[64];
    auto next_expiry = Clock::now() + expiry_interval;
    for (;;) {
        const int ready =
            epoll_wait(epoll_fd_, events, 64, static_cast<int>(expiry_interval.count()));
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == wake_fd_) {
                std::uint64_t count = 0;
                // Resets the counter, or epoll would report it again at once. It comes before
                // take_new(): a connection queued after the swap then brings a fresh wake-up that
                // is not swallowed.
                [[maybe_unused]] const ssize_t read = ::read(wake_fd_, &count, sizeof count);
                take_new();
            } else {
                read_from(events[i].data.fd);
            }
        }
        const auto now = Clock::now();
        if (now >= next_expiry) {
            expire(now);
            next_expiry = now + expiry_interval;
        }
    }
}

void ConnectionGate::take_new() {
    std::vector<HeldConnection> taken;
    {
        const std::lock_guard lock(mutex_);
        taken.swap(incoming_);
    }
    for (auto& connection : taken) {
        // These bytes have already left the socket, so epoll would not report them.
        if (head_complete(connection.buffered)) {  // a pipelined request came with the last one
            dispatch(connection);
            continue;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = connection.fd;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, connection.fd, &event);
        const int fd = connection.fd;
        waiting_.emplace(fd, std::move(connection));
    }
}

void ConnectionGate::read_from(int fd) {
    const auto found = waiting_.find(fd);
    if (found == waiting_.end()) return;
    HeldConnection& connection = found->second;
    bool ended = false;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            // Set once, at the first byte; later bytes do not extend the deadline, so trickling
            // gains no time.
            if (connection
                    .kept_alive) {  // the next request has begun: its head has its own deadline
                connection.kept_alive = false;
                connection.deadline = Clock::now() + limits_.header_timeout;
            }
            connection.buffered.append(buffer, static_cast<std::size_t>(n));
            if (connection.buffered.size() > limits_.head_bytes) break;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        ended = true;  // closed, half-closed or reset
        break;
    }
    // Leaves the epoll set before any hand-over, so that this thread does not read bytes meant for
    // the one that serves the request. An incomplete head is put back below.
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    HeldConnection taken = std::move(connection);
    waiting_.erase(found);
    // Tested before the size, because the buffer may also hold the start of a body.
    if (head_complete(taken.buffered)) {
        // A client that sent its request and then shut its side is still
        // answered: it may be reading.
        dispatch(taken);
    } else if (taken.buffered.size() > limits_.head_bytes) {
        refuse(taken, 431,
               "Request header fields too large: a request's head may hold at most " +
                   std::to_string(limits_.head_bytes) + " bytes");
    } else if (ended) {
        close(taken);
    } else {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
        waiting_.emplace(fd, std::move(taken));
    }
}

// A true result means that the callback has taken the connection; on false it must still be whole,
// since the refusal is sent over it. The callback runs on the gate's thread, so a slow one delays
// the other waiting connections.
void ConnectionGate::dispatch(HeldConnection& connection) {
    if (!ready_(connection))
        refuse(connection, 503, "Slowdown: every thread of the server is busy; try again later");
}

void ConnectionGate::refuse(HeldConnection& connection, int status, const std::string& message) {
    // This closes the descriptor, which leaves only the counts to settle. Only a 503 asks the
    // client to retry, after 5 seconds.
    refuse_connection(connection.fd, status, message, status == 503 ? 5 : 0);
    connection.fd = -1;
    release_address(connection.remote_address);
}

void ConnectionGate::expire(Clock::time_point now) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        HeldConnection& connection = it->second;
        if (connection.deadline > now) {
            ++it;
            continue;
        }
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->first, nullptr);
        // No part of a request has arrived, so there is nothing to answer. With a head begun, the
        // client is told why: a timeout count of 10000 reads as 10 s.
        if (connection.buffered.empty()) {
            close(connection);  // silent since its start or its last request
        } else {
            refuse(connection, 408,
                   "Request timeout: a request's head must arrive within " +
                       std::to_string(limits_.header_timeout.count() / 1000) + " s");
        }
        it = waiting_.erase(it);
    }
}

}  // namespace nllb::server
