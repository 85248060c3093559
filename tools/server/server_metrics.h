// What nllb-server tells Prometheus (GET /metrics with --metrics): requests
// by endpoint and status, their durations, the translation work and the
// process's memory. Every label value comes from a fixed list or a status
// code, never from a client: no address, key, language pair or text.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/metrics.h"
#include "server/route_table.h"

namespace nllb::server {

class ServerMetrics {
public:
    ServerMetrics();

    // One answered request, labelled by its route (server/route_table.h);
    // seconds from its headers to its answer.
    void record_request(std::string_view path, int status, double seconds);
    // A request of a route that counts translated text, answered with 200:
    // the characters of its texts and the sentences (and sentence parts) they held.
    void record_translation(std::size_t characters, std::size_t sentences);
    // One decoding step of the engine: the sentences it decoded side by side
    // and the tokens of the sentences it finished.
    void record_batch(std::size_t sentences, std::size_t tokens);
    void set_model_load_seconds(double seconds);
    // Read at each scrape: the requests waiting for their turn to be decoded.
    void set_waiting_requests(std::function<std::size_t()> waiting);

    // Every family in Prometheus's text format 0.0.4.
    std::string render() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string_view, int>, std::uint64_t> requests_;  // (endpoint, status)
    std::map<std::string_view, Histogram> durations_;                     // by endpoint
    std::atomic<std::uint64_t> characters_{0};
    std::atomic<std::uint64_t> sentences_{0};
    std::atomic<std::uint64_t> decoding_steps_{0};
    std::atomic<std::uint64_t> tokens_{0};
    Histogram batch_sizes_;
    std::atomic<double> model_load_seconds_{0.0};
    std::function<std::size_t()> waiting_;
};

}  // namespace nllb::server
