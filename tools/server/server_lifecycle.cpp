/*
 * Keeps the server's phase and the number of admitted requests under one mutex, and derives the
 * health answer from a phase. The phase moves forward only, and may go from loading straight to
 * draining. A Work object counts for as long as it lives. begin_draining has to come before
 * wait_until_idle, or new work could be admitted as soon as the wait returns.
 */
#include "server/server_lifecycle.h"

#include "server/access_control.h"

namespace nllb::server {

ServerPhase ServerLifecycle::phase() const {
    const std::lock_guard lock(mutex_);
    return phase_;
}

void ServerLifecycle::set_ready() {
    const std::lock_guard lock(mutex_);
    if (phase_ == ServerPhase::loading) phase_ = ServerPhase::ready;
}

void ServerLifecycle::begin_draining() {
    const std::lock_guard lock(mutex_);
    phase_ = ServerPhase::draining;
}

ServerLifecycle::Work::Work(ServerLifecycle& lifecycle) : lifecycle_(lifecycle) {
    // Checking the phase and counting happen under one lock, so a drain either sees this request
    // counted or the request sees the drain and is refused.
    const std::lock_guard lock(lifecycle_.mutex_);
    admitted_ = lifecycle_.phase_ == ServerPhase::ready;
    if (admitted_) ++lifecycle_.in_flight_;
}

ServerLifecycle::Work::~Work() {
    // A refused Work never raised the count, so it must not lower it.
    if (!admitted_) return;
    const std::lock_guard lock(lifecycle_.mutex_);
    if (--lifecycle_.in_flight_ == 0) lifecycle_.idle_.notify_all();
}

void ServerLifecycle::wait_until_idle() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping and after each wake-up, so an idle server returns at
    // once and a spurious wake-up does no harm.
    idle_.wait(lock, [this] { return in_flight_ == 0; });
}

HealthAnswer health_answer(ServerPhase phase, bool storage_reachable) {
    switch (phase) {
        case ServerPhase::ready:
            if (!storage_reachable) return {503, R"({"status":"storage unavailable"})"};
            return {200, R"({"status":"ok"})"};
        case ServerPhase::loading: return {503, R"({"status":"loading"})"};
        case ServerPhase::draining: break;
    }
    return {503, R"({"status":"draining"})"};
}

bool is_hostless_health_check(std::string_view path, bool has_host_header,
                              std::string_view remote_address) {
    return path == "/health" && !has_host_header && is_loopback_host(remote_address);
}

}  // namespace nllb::server
