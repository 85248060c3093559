/*
 * Collects counts and histograms while the server runs and writes them as Prometheus text on
 * request. The constructor creates a duration histogram for each label endpoint_label can return,
 * and that map gains no entries afterwards, so looking one up needs no lock. Single numbers are
 * atomics, while mutex_ guards the request counts and the waiting_ callback. render reads the
 * values one after another, so a scrape is not a snapshot of one instant.
 */
#include "server/server_metrics.h"

#include <unistd.h>

#include <fstream>

#include "server/route_table.h"

namespace nllb::server {
namespace {

// Seconds: a health check takes well under a millisecond, a one-sentence
// translation tens of milliseconds to seconds, a long text minutes.
const std::vector<double> duration_bounds = {0.001, 0.005, 0.025, 0.1, 0.25, 0.5, 1,
                                             2.5,   5,     10,    30,  60,   300};
// Sentences per decoding step, up to the shared decode's 128 rows at beam 4 (32).
const std::vector<double> batch_size_bounds = {1, 2, 4, 8, 16, 32};

// Resident and virtual memory from /proc/self/statm (pages); zeros where it
// cannot be read.
std::pair<double, double> process_memory() {
    std::ifstream statm("/proc/self/statm");
    double virtual_pages = 0, resident_pages = 0;
    // The first two numbers of statm are the total and the resident size, in that order; the
    // returned pair has them the other way round, as render unpacks it.
    statm >> virtual_pages >> resident_pages;
    // A file that did not open and a number that did not parse both leave the stream failed, so
    // one test covers them.
    if (!statm) return {0, 0};
    // statm counts pages: with 4096-byte pages, 1000 pages are 4096000 bytes.
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    return {resident_pages * page, virtual_pages * page};
}

}  // namespace

ServerMetrics::ServerMetrics() : batch_sizes_(batch_size_bounds) {
    // The keys are views, not copies. They point at the string literals of the route table, which
    // outlive this object; a view of a temporary string would dangle.
    for (const Route& route : routes()) durations_.try_emplace(route.metric_label, duration_bounds);
    // Paths outside the table are labelled with this name, and without its entry the at() in
    // record_request would throw for them.
    durations_.try_emplace(other_endpoint, duration_bounds);
}

void ServerMetrics::record_request(std::string_view path, int status, double seconds) {
    const std::string_view endpoint = endpoint_label(path);
    // A status outside HTTP's range would be a bug; it is counted as 500
    // rather than growing the series.
    if (status < 100 || status > 599) status = 500;
    {
        const std::lock_guard lock(mutex_);
        // The first request with a given pair inserts it with a count of 0 before the increment.
        // An insertion changes the map's structure, which is why the lock is needed here.
        ++requests_[{endpoint, status}];
    }
    // at() throws for an unknown label, so a label that endpoint_label can return must also be
    // entered by the constructor.
    durations_.at(endpoint).observe(seconds);
}

void ServerMetrics::record_translation(std::size_t characters, std::size_t sentences) {
    // The two additions are separate, so a scrape between them can show the characters without
    // their sentences.
    characters_ += characters;
    sentences_ += sentences;
}

void ServerMetrics::record_batch(std::size_t sentences, std::size_t tokens) {
    ++decoding_steps_;
    tokens_ += tokens;
    batch_sizes_.observe(static_cast<double>(sentences));
}

void ServerMetrics::set_model_load_seconds(double seconds) { model_load_seconds_ = seconds; }

void ServerMetrics::set_waiting_requests(std::function<std::size_t()> waiting) {
    // render calls waiting_ under the same lock, so the function cannot be replaced in the middle
    // of a call.
    const std::lock_guard lock(mutex_);
    waiting_ = std::move(waiting);
}

std::string ServerMetrics::render() const {
    MetricsText out;
    out.family("nllb_http_requests_total", "counter",
               "HTTP requests answered, by endpoint and status code.");
    {
        const std::lock_guard lock(mutex_);
        // A pair appears once it has been counted, whereas the duration loop below passes on each
        // endpoint from the start.
        for (const auto& [key, count] : requests_)
            out.sample(
                "nllb_http_requests_total",
                {{"endpoint", std::string(key.first)}, {"status", std::to_string(key.second)}},
                static_cast<double>(count));
    }
    out.family("nllb_http_request_duration_seconds", "histogram",
               "Time from a request's headers to its answer, by endpoint.");
    for (const auto& [endpoint, histogram] : durations_)
        out.histogram("nllb_http_request_duration_seconds", {{"endpoint", std::string(endpoint)}},
                      histogram.snapshot());
    out.family("nllb_translated_characters_total", "counter",
               "Characters of the texts of translations answered with 200 (texts and files).");
    out.sample("nllb_translated_characters_total", {}, static_cast<double>(characters_.load()));
    out.family(
        "nllb_translated_sentences_total", "counter",
        "Sentences (and parts of over-long sentences) of translations answered with 200 (texts and "
        "files).");
    out.sample("nllb_translated_sentences_total", {}, static_cast<double>(sentences_.load()));
    out.family("nllb_generated_tokens_total", "counter",
               "Tokens of the hypotheses the engine returned, the target language token left out.");
    out.sample("nllb_generated_tokens_total", {}, static_cast<double>(tokens_.load()));
    out.family("nllb_decoding_steps_total", "counter",
               "Decoding steps of the engine, each over every sentence in flight.");
    out.sample("nllb_decoding_steps_total", {}, static_cast<double>(decoding_steps_.load()));
    out.family("nllb_translate_batch_size", "histogram",
               "Sentences decoded side by side per decoding step.");
    out.histogram("nllb_translate_batch_size", {}, batch_sizes_.snapshot());
    std::size_t waiting = 0;
    {
        const std::lock_guard lock(mutex_);
        // Calling an empty std::function throws, so the gauge stays 0 until a callback is set. The
        // callback runs with mutex_ held and therefore must not call record_request,
        // set_waiting_requests or render on this object, which would lock the mutex a second time.
        if (waiting_) waiting = waiting_();
    }
    out.family("nllb_requests_waiting", "gauge",
               "Translation requests waiting for their turn to be decoded.");
    out.sample("nllb_requests_waiting", {}, static_cast<double>(waiting));
    out.family("nllb_model_load_seconds", "gauge",
               "Seconds the model took to load (0 while it loads).");
    out.sample("nllb_model_load_seconds", {}, model_load_seconds_.load());
    const auto [resident, virtual_bytes] = process_memory();
    out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    out.sample("process_resident_memory_bytes", {}, resident);
    out.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    out.sample("process_virtual_memory_bytes", {}, virtual_bytes);
    return out.text();
}

}  // namespace nllb::server
