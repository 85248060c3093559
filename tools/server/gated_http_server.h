// The HTTP library's server with its connections taken over from accept()
// on: a connection waits in the ConnectionGate (server/connection_gate.h),
// costing no thread, until its request's head is whole; then one of a fixed
// set of threads reads the body against a deadline and runs the library's
// parsing, routing and handlers. /health and /metrics have threads of their
// own, so that they answer while every other thread is busy, and a request
// no thread can take within a bounded wait gets 503 from the gate.
//
// cpp-httplib 0.11 hands each accepted socket to a virtual
// process_and_close_socket() through its task queue, and offers
// process_request() to subclasses: this class overrides the one to hand the
// socket to the gate, and calls the other on a stream of its own.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/connection_gate.h"

namespace nllb::server {

struct ConnectionSettings {
    GateLimits gate;
    // The whole body of a request, from the moment its head was complete.
    std::chrono::milliseconds body_timeout{60000};
    // Each wait for the client to send or take bytes.
    std::chrono::milliseconds io_timeout{10000};
    // Threads serving requests, and requests whose heads are complete that
    // may wait for one of them; past that, 503 with Retry-After.
    std::size_t threads = 64;
    std::size_t waiting = 64;
    // Threads that serve only GETs of the paths is_check names (/health
    // and /metrics), so that those answer while the others are all busy.
    std::size_t check_threads = 2;
    std::function<bool(std::string_view path)> is_check = [](std::string_view) { return false; };
    // Addresses the per-address cap does not apply to.
    std::function<bool(const std::string&)> exempt = [](const std::string&) { return false; };
};

class GatedHttpServer : public httplib::Server {
public:
    explicit GatedHttpServer(ConnectionSettings settings);
    ~GatedHttpServer() override;

    // Lets up to `connections` wait to be accepted once bound: the library's
    // five would drop a flood's connection attempts, and a health check's
    // among them would wait a second for its retry.
    void widen_backlog(int connections);

    // The client of the request being handled on this thread has left: nothing
    // more is written to its connection, which closes after the request.
    static void abandon_current_request();

private:
    class Service;
    friend class Service;

    bool process_and_close_socket(socket_t sock) override;

    const ConnectionSettings settings_;
    Service* service_ = nullptr;  // while listening
};

}  // namespace nllb::server
