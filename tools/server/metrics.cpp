/*
 * Counts observations in buckets and writes samples as Prometheus text. An observation touches one
 * bucket under the mutex; the running totals the format wants are worked out when a snapshot is
 * taken, and the writer then works from that copy without the lock. The writer appends to one
 * string and does not check the order of calls, so a caller must begin a family before adding its
 * samples.
 */
#include "server/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nllb::server {
namespace {

// Backslash and newline escaped in HELP text; a label value also escapes its
// double quote (the format's rules).
std::string escape(std::string_view text, bool label_value) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '"' && label_value) out += "\\\"";
        else out += c;
    }
    return out;
}

std::string number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // Counts as whole numbers; anything else as the shortest text that reads
    // back as the same double.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return std::to_string(static_cast<long long>(value));
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string label_text(const MetricLabels& labels) {
    if (labels.empty()) return "";
    std::string out = "{";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += ',';
        out.append(labels[i].first);
        out += "=\"" + escape(labels[i].second, true) + '"';
    }
    return out + '}';
}

}  // namespace

// counts_ is sized from the member, since the parameter has been moved from by then; this needs
// upper_bounds_ declared before counts_.
Histogram::Histogram(std::vector<double> upper_bounds)
    : upper_bounds_(std::move(upper_bounds)), counts_(upper_bounds_.size() + 1, 0) {}

void Histogram::observe(double value) {
    // Finds the first bound not below value, so a bound belongs to its own bucket: with bounds 1
    // and 5, the value 1 goes to index 0, 3 to 1 and 9 to 2, the +Inf bucket.
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(upper_bounds_.begin(), upper_bounds_.end(), value) -
        upper_bounds_.begin());
    const std::lock_guard lock(mutex_);
    ++counts_[bucket];
    sum_ += value;
}

Histogram::Snapshot Histogram::snapshot() const {
    Snapshot snapshot;
    snapshot.upper_bounds = upper_bounds_;
    const std::lock_guard lock(mutex_);
    std::uint64_t running = 0;
    // Bucket counts 2, 0, 1 become 2, 2, 3; the last total is also the count, so the two agree.
    for (const std::uint64_t count : counts_) snapshot.cumulative.push_back(running += count);
    snapshot.sum = sum_;
    snapshot.count = running;
    return snapshot;
}

void MetricsText::family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP " + std::string(name) + ' ' + escape(help, false) + '\n';
    text_ += "# TYPE " + std::string(name) + ' ' + std::string(type) + '\n';
}

void MetricsText::sample(std::string_view name, const MetricLabels& labels, double value) {
    text_ += std::string(name) + label_text(labels) + ' ' + number(value) + '\n';
}

void MetricsText::histogram(std::string_view name, const MetricLabels& labels,
                            const Histogram::Snapshot& snapshot) {
    const std::string base(name);
    for (std::size_t i = 0; i < snapshot.cumulative.size(); ++i) {
        // A fresh copy each round, or the le labels would pile up.
        MetricLabels with_bound = labels;
        const double bound = i < snapshot.upper_bounds.size() ? snapshot.upper_bounds[i] : INFINITY;
        with_bound.emplace_back("le", number(bound));
        sample(base + "_bucket", with_bound, static_cast<double>(snapshot.cumulative[i]));
    }
    sample(base + "_sum", labels, snapshot.sum);
    sample(base + "_count", labels, static_cast<double>(snapshot.count));
}

}  // namespace nllb::server
