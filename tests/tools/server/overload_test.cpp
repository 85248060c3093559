// nllb-server on a real loopback port with the tiny model, under a client
// that leaves mid-translation and under more requests than it takes: the one
// that left is dropped from the decode while the request beside it comes
// back exactly as alone, and a flood gets 503 with Retry-After.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "running_server.h"

namespace {

using nllb::testing::RawConnection;
using nllb::testing::RunningServer;
using nllb::testing::settings;
using nllb::testing::tiny_translator;
using nlohmann::json;
using namespace std::chrono_literals;

// A request the tiny model takes seconds over: many sentences, decoded a
// few dozen at a time.
json long_request() {
    json texts = json::array();
    for (int i = 0; i < 400; ++i)
        texts.push_back("Sentence " + std::to_string(i) +
                        " is about the quick brown fox and the lazy dog.");
    return {{"q", texts}, {"source", "en"}, {"target", "fr"}};
}

const std::string short_text = "Hello world! This is a test.";
const json short_request = {{"q", short_text}, {"source", "en"}, {"target", "fr"}};

std::string raw_post(const std::string& path, const json& body) {
    const std::string content = body.dump();
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(content.size()) + "\r\n\r\n" + content;
}

// A sample of the server's /metrics ("name{labels}"), 0 when absent.
double metric(const RunningServer& server, const std::string& sample) {
    const auto result = server.client().Get("/metrics");
    if (!result) return -1;
    std::istringstream lines(result->body);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(sample + " ")) return std::stod(line.substr(sample.size() + 1));
    return 0;
}

const std::string steps = "nllb_decoding_steps_total";

// Waits (at most 20 s) until condition holds.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 400; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

TEST(ServerOverload, AClientThatLeavesMidDecodeIsDroppedAndTheRequestBesideItIsUnchanged) {
    RunningServer server(settings([](auto& s) { s.metrics = true; }));
    const double steps_before = metric(server, steps);
    auto leaving = std::make_unique<RawConnection>(server.port());
    ASSERT_TRUE(leaving->send(raw_post("/translate", long_request())));
    ASSERT_TRUE(eventually([&] { return metric(server, steps) > steps_before; }));
    auto beside = std::async(std::launch::async, [&] {
        return server.client().Post("/translate", short_request.dump(), "application/json");
    });
    leaving.reset();

    const auto answer = beside.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(json::parse(answer->body)["translatedText"],
              tiny_translator().translate(short_text, "eng_Latn", "fra_Latn"));
    EXPECT_TRUE(eventually([&] {
        return metric(server, R"(nllb_http_requests_total{endpoint="/translate",status="499"})") ==
               1;
    }));
    // Nothing decodes any more: the long request's sentences left the decode. A step
    // already running when the client left may still end and be counted, so the
    // count is read once it has held still for a moment.
    double after = metric(server, steps);
    ASSERT_TRUE(eventually([&] {
        std::this_thread::sleep_for(200ms);
        const double now = metric(server, steps);
        const bool held = now == after;
        after = now;
        return held;
    }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(metric(server, steps), after);
    EXPECT_EQ(metric(server, R"(nllb_http_requests_total{endpoint="/translate",status="200"})"), 1);
}

TEST(ServerOverload, RequestsPastTheQueueLimitGet503WithRetryAfterAndTheServerGoesOn) {
    RunningServer server(settings([](auto& s) {
        s.metrics = true;
        s.queue_limit = 1;
    }));
    const double steps_before = metric(server, steps);
    auto busy = std::async(std::launch::async, [&] {
        return server.client().Post("/translate", long_request().dump(), "application/json");
    });
    ASSERT_TRUE(eventually([&] { return metric(server, steps) > steps_before; }));
    for (int i = 0; i < 3; ++i) {
        const auto refused =
            server.client().Post("/translate", short_request.dump(), "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        EXPECT_EQ(refused->get_header_value("Retry-After"), "5");
        const json body = json::parse(refused->body, nullptr, false);
        ASSERT_TRUE(body.contains("error")) << refused->body;
        EXPECT_NE(body["error"].get<std::string>().find("Slowdown"), std::string::npos) << body;
    }
    // An uploaded file takes its turn like a text.
    httplib::MultipartFormDataItems file = {{"file", short_text, "note.txt", "text/plain"},
                                            {"source", "en", "", ""},
                                            {"target", "fr", "", ""}};
    const auto refused_file = server.client().Post("/translate_file", file);
    ASSERT_TRUE(refused_file);
    EXPECT_EQ(refused_file->status, 503);

    const auto long_answer = busy.get();
    ASSERT_TRUE(long_answer);
    EXPECT_EQ(long_answer->status, 200);
    EXPECT_EQ(json::parse(long_answer->body)["translatedText"].size(), 400u);
    const auto after = server.client().Post("/translate", short_request.dump(), "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(json::parse(after->body)["translatedText"],
              tiny_translator().translate(short_text, "eng_Latn", "fra_Latn"));
    EXPECT_EQ(metric(server, R"(nllb_http_requests_total{endpoint="/translate",status="503"})"), 3);
}

}  // namespace
