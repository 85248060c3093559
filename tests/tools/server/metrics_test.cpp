// The metrics' text and their bound on series: label values come from fixed
// lists whatever a client sends.
#include "server/metrics.h"

#include <gtest/gtest.h>

#include <string>

#include "server/server_metrics.h"

namespace {

using nllb::server::endpoint_label;
using nllb::server::Histogram;
using nllb::server::MetricsText;
using nllb::server::ServerMetrics;

// Checks the text of the metrics page and how far it can grow. Request paths are reduced to a
// fixed set of labels, a Histogram's snapshot is printed by MetricsText, and ServerMetrics gathers
// the record calls until render() turns them into one text. The tests then search that text for
// lines, mostly with the closing newline included, so that a value of 7 is not found in 70.
// Counting moves on one character after each hit.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

TEST(EndpointLabel, OnlyTheServersOwnRoutesHaveALabelOfTheirOwn) {
    // Matching is exact: case, a trailing slash, a doubled slash or a query string all lead to
    // "other". Downloads share one label whatever the file's name, but only with exactly one
    // non-empty part after the prefix.
    const struct {
        const char* path;
        const char* label;
    } cases[] = {
        {"/translate", "/translate"},
        {"/frontend/settings", "/frontend/settings"},
        {"/health", "/health"},
        {"/", "/"},
        {"/translate_file", "/translate_file"},
        {"/download_file/0123abcd.report_de.docx", "/download_file"},
        {"/download_file/", "other"},
        {"/download_file/a/b", "other"},
        {"/static/page.js", "/static"},
        {"/translate/", "other"},
        {"/TRANSLATE", "other"},
        {"//translate", "other"},
        {"/health?secret=1", "other"},
        {"", "other"},
        {"/10.1.2.3/my-api-key/Confidential text", "other"},
    };
    for (const auto& c : cases) EXPECT_EQ(endpoint_label(c.path), c.label) << c.path;
}

TEST(Histogram, BucketsAreCumulativeWithInclusiveUpperBounds) {
    Histogram histogram({1, 2, 4});
    // A value equal to a bound belongs to that bound's bucket: 0.5 and 1.0 give 2 at bound 1, 1.5
    // makes 3 at bound 2, and 4.0 makes 4 at bound 4. The last entry also takes in 4.5 and 100.0,
    // so it equals the count, 6.
    for (const double value : {0.5, 1.0, 1.5, 4.0, 4.5, 100.0}) histogram.observe(value);
    const auto snapshot = histogram.snapshot();
    EXPECT_EQ(snapshot.cumulative, (std::vector<std::uint64_t>{2, 3, 4, 6}));
    EXPECT_EQ(snapshot.count, 6u);
    EXPECT_DOUBLE_EQ(snapshot.sum, 111.5);

    MetricsText text;
    // Help text needs backslash and newline escaped, label values the double quote as well. A raw
    // newline would end the line early and spoil the page for its reader.
    text.family("x_seconds", "histogram", "A help text with a \\ and a\nnew line.");
    text.histogram("x_seconds", {{"endpoint", "a\"b\\c\nd"}}, snapshot);
    EXPECT_EQ(text.text(),
              "# HELP x_seconds A help text with a \\\\ and a\\nnew line.\n"
              "# TYPE x_seconds histogram\n"
              "x_seconds_bucket{endpoint=\"a\\\"b\\\\c\\nd\",le=\"1\"} 2\n"
              "x_seconds_bucket{endpoint=\"a\\\"b\\\\c\\nd\",le=\"2\"} 3\n"
              "x_seconds_bucket{endpoint=\"a\\\"b\\\\c\\nd\",le=\"4\"} 4\n"
              "x_seconds_bucket{endpoint=\"a\\\"b\\\\c\\nd\",le=\"+Inf\"} 6\n"
              "x_seconds_sum{endpoint=\"a\\\"b\\\\c\\nd\"} 111.5\n"
              "x_seconds_count{endpoint=\"a\\\"b\\\\c\\nd\"} 6\n");
}

// A client that invents a path and a status for every request still adds no
// series: the scrape's size stays that of the fixed lists.
TEST(ServerMetrics, InventedPathsAndStatusesAddNoSeries) {
    ServerMetrics metrics;
    metrics.record_request("/translate", 200, 0.01);
    // Measured after one request, so the first series is already part of the size.
    const std::size_t before = metrics.render().size();
    for (int i = 0; i < 100000; ++i)
        metrics.record_request("/probe/" + std::to_string(i), 404, 0.001);
    // Statuses outside the valid range are all counted as 500, which makes the 5 expected below.
    for (const int status : {0, -1, 99, 600, 1000000})
        metrics.record_request("/translate", status, 0.001);
    const std::string text = metrics.render();
    // The three are /translate with 200, other with 404 and /translate with 500. The brace in the
    // search text leaves out the HELP and TYPE lines.
    EXPECT_EQ(count_of(text, "nllb_http_requests_total{"), 3u) << text;
    EXPECT_NE(text.find("nllb_http_requests_total{endpoint=\"other\",status=\"404\"} 100000\n"),
              std::string::npos);
    EXPECT_NE(text.find("nllb_http_requests_total{endpoint=\"/translate\",status=\"500\"} 5\n"),
              std::string::npos);
    EXPECT_EQ(text.find("/probe"), std::string::npos);
    // Two series more and longer counts: the scrape grew by their lines alone.
    EXPECT_LT(text.size(), before + 400);
}

TEST(ServerMetrics, TranslationWorkAndTheWaitingGaugeAreReported) {
    ServerMetrics metrics;
    metrics.record_translation(120, 3);
    metrics.record_translation(30, 1);
    // The first argument is the batch size, the second its tokens. Size 3 is past bound 2 and
    // first counts at 4; size 32 falls on its bound. The sizes sum to 35, the tokens to 540, and
    // each call is one decoding step.
    metrics.record_batch(3, 40);
    metrics.record_batch(32, 500);
    metrics.set_model_load_seconds(2.5);
    // The gauge is given as a function to ask, not as a number to store.
    metrics.set_waiting_requests([] { return std::size_t{7}; });
    const std::string text = metrics.render();
    for (const char* line :
         {"nllb_translated_characters_total 150\n", "nllb_translated_sentences_total 4\n",
          "nllb_generated_tokens_total 540\n", "nllb_decoding_steps_total 2\n",
          "nllb_translate_batch_size_bucket{le=\"2\"} 0\n",
          "nllb_translate_batch_size_bucket{le=\"4\"} 1\n",
          "nllb_translate_batch_size_bucket{le=\"32\"} 2\n", "nllb_translate_batch_size_sum 35\n",
          "nllb_requests_waiting 7\n", "nllb_model_load_seconds 2.5\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // This passes when the memory figure is above zero, and also when the line is left out.
    EXPECT_EQ(text.find("process_resident_memory_bytes 0\n"), std::string::npos) << text;
}

}  // namespace
