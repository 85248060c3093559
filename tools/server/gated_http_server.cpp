#include "server/gated_http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace nllb::server {
namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// A held connection as the library's Stream: first the bytes the gate read,
// then the socket, each wait bounded by io_timeout and every read by the
// body's deadline. Unlike the library's own stream it takes a client that
// shut its sending side as writable: such a client still reads its answer.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(HeldConnection& connection, std::chrono::milliseconds io_timeout,
                     Clock::time_point read_deadline)
        : connection_(connection), io_timeout_(io_timeout), read_deadline_(read_deadline) {}

    bool is_readable() const override {
        return offset_ < connection_.buffered.size() || wait_for(POLLIN);
    }
    bool is_writable() const override { return wait_for(POLLOUT); }

    ssize_t read(char* out, size_t size) override {
        std::string& buffered = connection_.buffered;
        if (offset_ == buffered.size()) {
            buffered.clear();
            offset_ = 0;
            if (!wait_for(POLLIN)) return -1;
            char in[16384];
            const ssize_t n = ::recv(connection_.fd, in, sizeof in, 0);
            if (n <= 0) return n;
            buffered.assign(in, static_cast<std::size_t>(n));
        }
        const std::size_t taken = std::min(size, buffered.size() - offset_);
        std::copy_n(buffered.data() + offset_, taken, out);
        offset_ += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* data, size_t size) override {
        // The library keeps a connection whose answer says "Connection:
        // close" open when its request did not ask for that: the bytes of a
        // body left unread would then be taken for the next request.
        if (const std::string_view bytes(data, size); bytes.starts_with("HTTP/1.")) {
            const std::string_view head = bytes.substr(0, bytes.find("\r\n\r\n"));
            if (head.find("\r\nConnection: close") != std::string_view::npos) closing_ = true;
        }
        if (discarding_) return static_cast<ssize_t>(size);
        if (!wait_for(POLLOUT)) return -1;
        return ::send(connection_.fd, data, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = connection_.remote_address;
        port = connection_.remote_port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = connection_.local_address;
        port = connection_.local_port;
    }
    socket_t socket() const override { return connection_.fd; }

    void discard_output() { discarding_ = true; }
    // Whether the connection must not carry another request.
    bool finished() const { return discarding_ || closing_; }
    // Bytes read past the request: the start of a pipelined next one.
    std::string leftover() const { return connection_.buffered.substr(offset_); }

private:
    bool wait_for(short events) const {
        int wait = static_cast<int>(io_timeout_.count());
        if (events == POLLIN) wait = std::min(wait, milliseconds_until(read_deadline_));
        pollfd polled{connection_.fd, events, 0};
        for (;;) {
            const int ready = ::poll(&polled, 1, wait);
            if (ready < 0 && errno == EINTR) continue;
            return ready > 0 && (polled.revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }

    HeldConnection& connection_;
    const std::chrono::milliseconds io_timeout_;
    const Clock::time_point read_deadline_;
    std::size_t offset_ = 0;
    bool discarding_ = false;
    bool closing_ = false;
};

thread_local ConnectionStream* current_stream = nullptr;

// Threads that serve held connections, with a bounded wait for one of them.
class WorkerLane {
public:
    WorkerLane(std::size_t threads, std::size_t waiting,
               std::function<void(HeldConnection&, bool)> serve)
        : waiting_(waiting), serve_(std::move(serve)) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }

    // Takes connection (moving from it) unless every thread is busy and as
    // many wait as may.
    bool submit(HeldConnection& connection) {
        {
            const std::lock_guard lock(mutex_);
            // Counted with those being served, since a thread that is about
            // to take one has not yet taken it from the queue.
            if (stopping_ || held_ >= threads_.size() + waiting_) return false;
            ++held_;
            queue_.push_back(std::move(connection));
        }
        wake_.notify_one();
        return true;
    }

    // Serves what waits, as the last request of its connection, then stops.
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    void work() {
        for (;;) {
            HeldConnection connection;
            bool last = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                connection = std::move(queue_.front());
                queue_.pop_front();
                last = stopping_;
            }
            serve_(connection, last);
            const std::lock_guard lock(mutex_);
            --held_;
        }
    }

    const std::size_t waiting_;
    const std::function<void(HeldConnection&, bool)> serve_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<HeldConnection> queue_;
    std::size_t held_ = 0;  // waiting in queue_ or being served
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The path of a GET request's head ("" for another method), without its query.
std::string_view get_path(std::string_view head) {
    if (!head.starts_with("GET ")) return {};
    head.remove_prefix(4);
    return head.substr(0, std::min(head.find_first_of(" ?\r"), head.size()));
}

}  // namespace

// The library's task queue, made when it starts listening and shut down when
// it stops: it hands each accepted socket to the gate at once, on the
// listening thread, and owns the gate and the serving threads meanwhile.
class GatedHttpServer::Service : public httplib::TaskQueue {
public:
    explicit Service(GatedHttpServer& server)
        : server_(server),
          requests_(server.settings_.threads, server.settings_.waiting,
                    [this](HeldConnection& c, bool last) { serve(c, last); }),
          checks_(server.settings_.check_threads, server.settings_.waiting,
                  [this](HeldConnection& c, bool last) { serve(c, last); }),
          gate_(
              server.settings_.gate,
              [this](HeldConnection& c) {
                  const std::string_view path = get_path(c.buffered);
                  return !path.empty() && server_.settings_.is_check(path) ? checks_.submit(c)
                                                                           : requests_.submit(c);
              },
              server.settings_.exempt) {
        server_.service_ = this;
    }

    void enqueue(std::function<void()> fn) override {
        fn();
    }  // process_and_close_socket: to the gate

    void shutdown() override {
        server_.service_ = nullptr;
        gate_.stop();
        requests_.stop();
        checks_.stop();
    }

    ConnectionGate& gate() { return gate_; }

private:
    // Serves one request of connection on the calling thread, then gives the
    // connection back to the gate for its next request, or closes it.
    void serve(HeldConnection& connection, bool last) {
        const ConnectionSettings& settings = server_.settings_;
        bool kept = false;
        {
            ConnectionStream stream(connection, settings.io_timeout,
                                    Clock::now() + settings.body_timeout);
            current_stream = &stream;
            bool closed = false;
            const bool answered = server_.process_request(stream, last, closed, nullptr);
            current_stream = nullptr;
            kept = answered && !closed && !last && !stream.finished();
            connection.buffered = stream.leftover();
        }
        if (kept) gate_.keep(std::move(connection));
        else gate_.close(connection);
    }

    GatedHttpServer& server_;
    WorkerLane requests_;
    WorkerLane checks_;
    ConnectionGate gate_;  // last: it hands connections to the lanes
};

GatedHttpServer::GatedHttpServer(ConnectionSettings settings) : settings_(std::move(settings)) {
    new_task_queue = [this] { return new Service(*this); };
}

GatedHttpServer::~GatedHttpServer() = default;

void GatedHttpServer::widen_backlog(int connections) {
    const socket_t listening = svr_sock_;
    if (listening != INVALID_SOCKET) ::listen(listening, connections);
}

void GatedHttpServer::abandon_current_request() {
    if (current_stream) current_stream->discard_output();
}

bool GatedHttpServer::process_and_close_socket(socket_t sock) {
    if (service_) service_->gate().admit(sock);
    else ::close(sock);
    return true;
}

}  // namespace nllb::server
