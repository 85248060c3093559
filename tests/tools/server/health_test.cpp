// /health through the server's life (loading, ready, draining), the Host-less
// check a load balancer sends, and /metrics behind its token.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "running_server.h"

namespace {

using namespace std::chrono_literals;
using nllb::server::ApiServer;
using nllb::server::ServerSettings;
using nllb::testing::RawConnection;
using nllb::testing::RunningServer;
using nllb::testing::tiny_translator;

// A server on a free loopback port that has no model yet.
class ServerWithoutModel {
public:
    // Port 0 lets the system pick a free port, and bind() returns the one it got. Binding comes
    // before the thread starts, so port_ is known once the constructor ends. The settings are a
    // copy, so the caller's stay unchanged.
    explicit ServerWithoutModel(ServerSettings settings) {
        settings.port = 0;
        settings.log_requests = false;
        server_ = std::make_unique<ApiServer>(settings);
        port_ = server_->bind();
        thread_ = std::thread([this] { server_->run(); });
    }
    // stop() has to come first, as join() waits for run() to return. Without the join, destroying
    // a running std::thread would terminate the program.
    ~ServerWithoutModel() {
        server_->stop();
        thread_.join();
    }
    httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }
    ApiServer& api() { return *server_; }

private:
    std::unique_ptr<ApiServer> server_;
    int port_ = 0;
    std::thread thread_;
};

// The same body serves requests that must be refused and ones that must succeed, so a refusal
// can't be blamed on the body.
const std::string one_sentence = R"({"q":"Hello world!","source":"en","target":"fr"})";

// Sentences enough to keep the engine busy for seconds with the tiny model.
std::string long_text() {
    // 600 sentences of 45 characters make a text of 27000 characters.
    std::string text;
    for (int i = 0; i < 600; ++i) text += "The quick brown fox jumps over the lazy dog. ";
    return text;
}

std::string translate_body(const std::string& text) {
    return nlohmann::json{{"q", text}, {"source", "en"}, {"target", "fr"}}.dump();
}

TEST(Health, BeforeTheModelOnlyHealthAndMetricsAreAnsweredThenEverything) {
    ServerSettings settings;
    // Metrics are switched on because the test reads the load time, the decoding steps and the
    // request counts from them.
    settings.metrics = true;
    ServerWithoutModel server(settings);
    auto client = server.client();

    auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 503);
    EXPECT_EQ(health->body, R"({"status":"loading"})");
    // None of these may reach for a model that is not there yet, not even the two GET routes,
    // which take no text.
    const struct {
        const char* method;
        const char* path;
    } refused[] = {{"POST", "/translate"},
                   {"POST", "/detect"},
                   {"GET", "/languages"},
                   {"GET", "/frontend/settings"}};
    for (const auto& r : refused) {
        const auto answer = std::string(r.method) == "POST"
                                ? client.Post(r.path, one_sentence, "application/json")
                                : client.Get(r.path);
        ASSERT_TRUE(answer) << r.path;
        EXPECT_EQ(answer->status, 503) << r.path;
        EXPECT_EQ(nlohmann::json::parse(answer->body)["error"], "The server is loading its model")
            << r.path;
    }
    // The gauge is already listed before the load, with the value 0. The newline in the searched
    // text keeps a longer number from matching.
    EXPECT_NE(client.Get("/metrics")->body.find("nllb_model_load_seconds 0\n"), std::string::npos);

    // The model is handed over while the server is running. The 1.25 seconds are made up by the
    // test, so that the same figure can be looked for in the metrics.
    server.api().serve_model(tiny_translator(), 1.25);
    health = client.Get("/health");
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, R"({"status":"ok"})");
    const auto answer = client.Post("/translate", one_sentence, "application/json");
    ASSERT_EQ(answer->status, 200);
    // The expected text comes from calling the translator directly, which takes eng_Latn and
    // fra_Latn where the API takes en and fr. This also checks the mapping between the codes.
    EXPECT_EQ(nlohmann::json::parse(answer->body)["translatedText"],
              tiny_translator().translate("Hello world!", "eng_Latn", "fra_Latn"));
    const std::string metrics = client.Get("/metrics")->body;
    EXPECT_NE(metrics.find("nllb_model_load_seconds 1.25\n"), std::string::npos) << metrics;
    // The first-sentence check and the request: decoding steps of the engine,
    // one sentence in each.
    const std::string steps = "\nnllb_decoding_steps_total ";
    const std::size_t at = metrics.find(steps);
    ASSERT_NE(at, std::string::npos) << metrics;
    // stoul stops at the first character that is not a digit, so the rest of the metrics after the
    // number does no harm.
    const std::size_t step_count = std::stoul(metrics.substr(at + steps.size()));
    EXPECT_GE(step_count, 2u);
    // When every step holds one sentence, the sum of the batch sizes equals the number of steps: 5
    // steps would give a sum of 5. A larger sum would mean that sentences had shared a step.
    EXPECT_NE(metrics.find("nllb_translate_batch_size_sum " + std::to_string(step_count) + "\n"), std::string::npos)
        << metrics;
    // The one 503 is the /translate request refused while loading, so refused requests are counted
    // too.
    EXPECT_NE(metrics.find("nllb_http_requests_total{endpoint=\"/translate\",status=\"503\"} 1\n"),
              std::string::npos);
}

// A browser always sends Host, so only a check without one is let past the
// Host rule, only for /health and only from this machine.
TEST(Health, ACheckWithoutHostIsAnsweredOnlyForHealth) {
    RunningServer server;
    const struct {
        const char* request;
        const char* status_line;
    } cases[] = {
        {"GET /health HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
        {"OPTIONS / HTTP/1.0\r\n\r\n", "HTTP/1.1 403"},
        {"GET /languages HTTP/1.0\r\n\r\n", "HTTP/1.1 403"},
        {"GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 403"},
        {"GET /health HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 403"},
        // An empty Host is read as none: no browser sends one.
        {"GET /health HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /languages HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n", "HTTP/1.1 403"},
    };
    // The requests are written out by hand, since httplib's client adds a Host header by itself.
    // The HTTP/1.1 ones ask for the connection to be closed, which HTTP/1.0 does by default.
    for (const auto& c : cases) {
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.send(c.request));
        const std::string answer = connection.receive(2s);
        // Only the start of the answer is compared, so the reason phrase after 403 is left open.
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.request << answer;
    }
}

// Checks are answered from the server's state alone: a flood of them is
// answered while the engine is busy with a long text.
TEST(Health, AFloodOfChecksIsAnsweredWhileTheEngineIsBusy) {
    RunningServer server;
    const std::string text = long_text();
    // The lambda uses server and text by reference. Both are declared before the future, whose
    // destructor waits for the task, so they outlive it even when an ASSERT leaves the test early.
    auto in_flight = std::async(std::launch::async, [&] {
        return server.client().Post("/translate", translate_body(text), "application/json");
    });
    std::this_thread::sleep_for(200ms);  // lets the long text reach the engine
    auto client = server.client();
    // One connection is reused for the checks, so that the loop measures the answers and not the
    // cost of connecting each time.
    client.set_keep_alive(true);
    // Checks go on for as long as the text is translated; how many fit
    // depends on the machine, but each is answered in a fraction of the
    // translation's time, never after it.
    int answered_while_busy = 0;
    // A wait of zero seconds just asks whether the translation has ended, without blocking the
    // loop.
    while (in_flight.wait_for(0s) == std::future_status::timeout) {
        const auto health = client.Get("/health");
        ASSERT_TRUE(health);
        ASSERT_EQ(health->status, 200);
        ++answered_while_busy;
    }
    // If checks had to queue behind the translation, the first would return about when it ends,
    // and the count would stay near 1.
    EXPECT_GE(answered_while_busy, 20) << "checks waited for the translation";
    const auto answer = in_flight.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST(Health, ADrainFinishesAdmittedWorkRefusesNewWorkThenStops) {
    // The server is held by pointer so that the test can destroy it at a moment of its choosing,
    // after the drain.
    auto server = std::make_unique<RunningServer>();
    const std::string text = long_text();
    auto in_flight = std::async(std::launch::async, [&] {
        return server->client().Post("/translate", translate_body(text), "application/json");
    });
    std::this_thread::sleep_for(200ms);
    // drain() blocks until the admitted work is done, so it runs on its own thread while the test
    // looks at the server from outside.
    auto drained = std::async(std::launch::async, [&] { server->api().drain(); });

    auto client = server->client();
    std::string health;
    // The drain starts on another thread, so the first checks may still say ok. The loop allows
    // 100 tries with 10 ms pauses, about a second, for the state to change.
    for (int i = 0; i < 100 && health != R"({"status":"draining"})"; ++i) {
        const auto answer = client.Get("/health");
        ASSERT_TRUE(answer);
        health = answer->body;
        if (health != R"({"status":"draining"})") std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(client.Get("/health")->status, 503);
    // The future is not ready while the long text is still being translated. An early return from
    // drain() would show up here.
    EXPECT_EQ(drained.wait_for(0s), std::future_status::timeout)
        << "the drain did not wait for the long text";
    // New work is turned away with a reason, though the server still listens and answers.
    const auto refused = client.Post("/translate", one_sentence, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(nlohmann::json::parse(refused->body)["error"], "The server is shutting down");

    const auto answer = in_flight.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The text admitted before the drain must arrive whole: the answer is compared with a direct
    // translation of all 600 sentences.
    EXPECT_EQ(nlohmann::json::parse(answer->body)["translatedText"],
              tiny_translator().translate(text, "eng_Latn", "fra_Latn"));
    // Waits for the drain to end and rethrows anything it threw. The next check needs this, since
    // the port may be open until then.
    drained.get();
    // httplib's result is false when no answer came at all, unlike the 503 seen during the drain.
    EXPECT_FALSE(server->client().Get("/health")) << "still listening after the drain";
    server.reset();
}

TEST(Metrics, TheTokenIsNeededWhenSetAndTheRouteOnlyWithMetrics) {
    ServerSettings with_token;
    with_token.metrics = true;
    with_token.metrics_token = "scrape-token-42";
    RunningServer server(with_token);
    // The wrong tokens are near misses: last digit changed, one character more, one character
    // less. A comparison that stops at the shorter length would let some of them pass. The
    // scheme's case is free, the token's is not varied.
    const struct {
        const char* name;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no header", {}, 401},
        {"wrong token", {{"Authorization", "Bearer scrape-token-41"}}, 401},
        {"token with more after it", {{"Authorization", "Bearer scrape-token-42x"}}, 401},
        {"token as a prefix", {{"Authorization", "Bearer scrape-token-4"}}, 401},
        {"another scheme", {{"Authorization", "Basic scrape-token-42"}}, 401},
        {"empty bearer", {{"Authorization", "Bearer "}}, 401},
        {"the token", {{"Authorization", "Bearer scrape-token-42"}}, 200},
        {"the scheme in lower case", {{"Authorization", "bearer scrape-token-42"}}, 200},
        {"the scheme in capitals", {{"Authorization", "BEARER scrape-token-42"}}, 200},
    };
    auto client = server.client();
    for (const auto& c : cases) {
        const auto answer = client.Get("/metrics", c.headers);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        // Two conditions are compared at once: the metrics must be absent from a 401 and present
        // in a 200, so a refusal can't leak them in its body.
        EXPECT_EQ(answer->body.find("nllb_") == std::string::npos, c.status == 401)
            << c.name << answer->body;
        if (c.status == 401) {
            EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), "Bearer") << c.name;
        }
    }

    // With default settings the route does not exist, hence 404 and not 401.
    RunningServer without;
    EXPECT_EQ(without.client().Get("/metrics")->status, 404);
}

TEST(Metrics, WrongTokensCountAgainstTheAddressLikeWrongApiKeys) {
    ServerSettings settings;
    settings.metrics = true;
    settings.metrics_token = "scrape-token-42";
    // Two wrong tokens use up the limit. Had the request without a token counted as well, "Bearer
    // b" would already be past it and get 429 instead of the 401 expected below.
    settings.failed_key_limit = 2;
    RunningServer server(settings);
    auto client = server.client();
    EXPECT_EQ(client.Get("/metrics")->status, 401);  // no token: not a guess
    for (const char* guess : {"Bearer a", "Bearer b"})
        EXPECT_EQ(client.Get("/metrics", {{"Authorization", guess}})->status, 401) << guess;
    // Past the limit the right token is refused too, or the answers would
    // tell a good guess apart.
    EXPECT_EQ(client.Get("/metrics", {{"Authorization", "Bearer scrape-token-42"}})->status, 429);
}

}  // namespace
