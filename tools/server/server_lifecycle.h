// Where the server is in its life, which /health tells load balancers and
// probes: loading its model, ready, or draining after a stop signal while
// the requests it admitted finish.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace nllb::server {

enum class ServerPhase { loading, ready, draining };

class ServerLifecycle {
public:
    ServerPhase phase() const;
    // loading -> ready; a server already draining stays so.
    void set_ready();
    // Refuses new work from now on.
    void begin_draining();

    // A request that uses the engine, admitted only while ready, so that a
    // drain waits exactly for the requests it let in.
    class Work {
    public:
        explicit Work(ServerLifecycle& lifecycle);
        ~Work();
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
        bool admitted() const { return admitted_; }

    private:
        ServerLifecycle& lifecycle_;
        bool admitted_;
    };

    // Blocks until no admitted work is left (returns at once when none is).
    void wait_until_idle();

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    ServerPhase phase_ = ServerPhase::loading;
    int in_flight_ = 0;
};

struct HealthAnswer {
    int status;        // 200 when ready, 503 otherwise
    // {"status":"ok"}, {"status":"loading"}, {"status":"draining"} or
    // {"status":"storage unavailable"}
    std::string body;
};
// storage_reachable: the shared storage answers, or there is none.
HealthAnswer health_answer(ServerPhase phase, bool storage_reachable = true);

// A load balancer's health check sent without a Host header (HAProxy's
// `option httpchk` sends none) from this machine: the Host check exists
// against pages whose script reaches the server through DNS rebinding, and a
// browser always sends Host, so such a request is let through to /health.
bool is_hostless_health_check(std::string_view path, bool has_host_header,
                              std::string_view remote_address);

}  // namespace nllb::server
