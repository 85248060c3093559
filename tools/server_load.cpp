/*
 * Puts a translation server under load from several threads and turns the timings into figures.
 * Each client thread keeps its own connection, latencies and failure count, and adds them to the
 * shared result under a mutex only when it has finished. All threads are joined before the result
 * is returned, and the JSON step then works out rates and percentiles from it.
 */
#include "server_load.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace nllb::tools {
namespace {

// Needs ascending values. For ten values, a share of 0.95 gives rank 10 (9.5 rounded up) and so
// index 9. The clamp keeps the rank from falling to 0 or passing the end.
double percentile(const std::vector<double>& sorted, double share) {
    if (sorted.empty()) return 0.0;
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

LoadFigures run_load(const std::string& url, int clients, std::chrono::milliseconds duration,
                     const std::vector<std::string>& sentences, const std::string& source,
                     const std::string& target) {
    using Clock = std::chrono::steady_clock;
    LoadFigures figures;
    figures.clients = clients;
    std::mutex mutex;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + duration;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client(url);
            client.set_keep_alive(true);
            // The request's headers and body go out in two writes: without
            // this the body would wait for the server's delayed ACK.
            client.set_tcp_nodelay(true);
            client.set_read_timeout(3600, 0);
            std::vector<double> latencies;
            std::size_t failed = 0;
            std::string first_failure;
            // Client 1 of 4 sends sentences 1, 5, 9 and so on, so clients start on different ones.
            // The deadline is checked only before sending: a request under way is still awaited
            // and counted.
            for (std::size_t i = static_cast<std::size_t>(c); Clock::now() < deadline;
                 i += static_cast<std::size_t>(clients)) {
                const nlohmann::json body = {
                    {"q", sentences[i % sentences.size()]}, {"source", source}, {"target", target}};
                const Clock::time_point sent = Clock::now();
                const auto answer = client.Post("/translate", body.dump(), "application/json");
                if (answer && answer->status == 200) {
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    continue;
                }
                if (failed++ == 0)
                    first_failure = answer ? std::to_string(answer->status) + " " + answer->body
                                           : httplib::to_string(answer.error());
            }
            const std::lock_guard lock(mutex);
            figures.latencies_ms.insert(figures.latencies_ms.end(), latencies.begin(),
                                        latencies.end());
            figures.answered += latencies.size();
            // Must come before the count is raised: while it is 0, no merged client has had a
            // failure and the message may be replaced.
            if (figures.failed == 0) figures.first_failure = first_failure;
            figures.failed += failed;
        });
    }
    for (auto& thread : threads) thread.join();
    // The time really taken, which exceeds the duration asked for when last answers come late.
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return figures;
}

nlohmann::json load_figures_json(const LoadFigures& figures) {
    std::vector<double> sorted = figures.latencies_ms;
    std::sort(sorted.begin(), sorted.end());
    const double per_second =
        figures.seconds > 0 ? static_cast<double>(figures.answered) / figures.seconds : 0.0;
    nlohmann::json out = {
        {"clients", figures.clients},
        {"seconds", figures.seconds},
        {"requests", figures.answered},
        {"failed", figures.failed},
        {"requests_per_second", per_second},
        // One sentence a request.
        {"sentences_per_second", per_second},
        {"latency_ms",
         {{"p50", percentile(sorted, 0.50)},
          {"p95", percentile(sorted, 0.95)},
          {"p99", percentile(sorted, 0.99)}}},
    };
    // The key exists only when something failed.
    if (figures.failed > 0) out["first_failure"] = figures.first_failure;
    return out;
}

}  // namespace nllb::tools
