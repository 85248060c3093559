// The pieces of a Prometheus scrape: a histogram with fixed buckets and a
// writer of the text exposition format 0.0.4 (one HELP and TYPE line per
// family, then its samples).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nllb::server {

// The content type Prometheus expects for format 0.0.4.
inline constexpr const char* metrics_content_type = "text/plain; version=0.0.4; charset=utf-8";

// Counts observations into buckets fixed at construction; safe from any thread.
class Histogram {
public:
    // upper_bounds ascending; the +Inf bucket is implied.
    explicit Histogram(std::vector<double> upper_bounds);

    void observe(double value);

    struct Snapshot {
        std::vector<double> upper_bounds;
        std::vector<std::uint64_t> cumulative;  // one per bound, then +Inf
        double sum = 0.0;
        std::uint64_t count = 0;
    };
    Snapshot snapshot() const;

private:
    const std::vector<double> upper_bounds_;
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> counts_;  // per bucket, not cumulative; +Inf last
    double sum_ = 0.0;
};

using MetricLabels = std::vector<std::pair<std::string_view, std::string>>;

class MetricsText {
public:
    // Starts a family: type is "counter", "gauge" or "histogram".
    void family(std::string_view name, std::string_view type, std::string_view help);
    // One sample of the family begun last (name may carry a suffix such as _total).
    void sample(std::string_view name, const MetricLabels& labels, double value);
    // A histogram's _bucket, _sum and _count samples.
    void histogram(std::string_view name, const MetricLabels& labels,
                   const Histogram::Snapshot& snapshot);

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace nllb::server
