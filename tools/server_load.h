// nllb-server-bench's load mode: clients that each send one-sentence
// /translate requests back to back, over one kept-alive connection, for a
// fixed time against a server's URL (one server, or a balancer in front of
// several).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nllb::tools {

struct LoadFigures {
    int clients = 0;
    double seconds = 0.0;              // from the first request sent to the last answer
    std::size_t answered = 0;          // requests answered with 200
    std::size_t failed = 0;            // requests without an answer or with another status
    std::string first_failure;         // what the first failed request got
    std::vector<double> latencies_ms;  // of the answered requests
};

// Runs `clients` clients for `duration` against url ("http://host:port"),
// cycling through sentences (one a request, from source to target).
LoadFigures run_load(const std::string& url, int clients, std::chrono::milliseconds duration,
                     const std::vector<std::string>& sentences, const std::string& source,
                     const std::string& target);

// The figures as JSON: requests and sentences per second, latency percentiles
// (p50, p95, p99: nearest rank) in milliseconds.
nlohmann::json load_figures_json(const LoadFigures& figures);

}  // namespace nllb::tools
