// Two nllb-server programs behind HAProxy, configured by
// scripts/serve-behind-haproxy.sh: one is killed in the middle of a load and
// every request is still answered with its translation (HAProxy retries on
// the other), and a server on the killed one's port gets requests again only
// once its /health says ok.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "running_server.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nllb::testing::fixture_root;
using nllb::testing::Program;
using nllb::testing::TempDir;
using Clock = std::chrono::steady_clock;

const std::string tiny_model_dir = (fixture_root / "model-int8").string();
const std::string tiny_spm_file = (fixture_root / "spm.model").string();

const std::vector<std::string> sentences = {
    "Hello world!",
    "The quick brown fox jumps over the lazy dog.",
    "This is a test.",
    "I love pizza and music.",
    "We are going for a long walk in the park.",
    "The museum opens at nine.",
};

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string body_of(const std::string& sentence) {
    return nlohmann::json{{"q", sentence}, {"source", "en"}, {"target", "fr"}}.dump();
}

// One backend server's line of HAProxy's statistics (CSV): its state ("UP",
// "DOWN", "DOWN 1/2" while rising...) and the sessions it has had.
struct BackendState {
    std::string status;
    long long sessions = -1;
};

BackendState backend_state(int stats_port, const std::string& server) {
    httplib::Client client("127.0.0.1", stats_port);
    client.set_url_encode(false);  // ";csv" asks for the CSV form
    const auto answer = client.Get("/;csv");
    if (!answer || answer->status != 200) return {};
    std::istringstream lines(answer->body);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        // pxname, svname, ..., stot is field 7 and status field 17.
        if (fields.size() > 17 && fields[0] == "nllb_servers" && fields[1] == server)
            return {fields[17], std::stoll(fields[7])};
    }
    return {};
}

bool wait_for_status(int stats_port, const std::string& server, const std::string& status,
                     std::chrono::seconds limit) {
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;
         std::this_thread::sleep_for(50ms))
        if (backend_state(stats_port, server).status == status) return true;
    return false;
}

struct Outcome {
    std::size_t sentence;
    int status;  // 0: no answer
    std::string body;
};

TEST(Failover, AKilledServersRequestsAreAnsweredByTheOtherAndItsPortRejoinsOnlyWhenHealthy) {
    TempDir dir;
    const int port_a = free_port(), port_b = free_port(), balancer = free_port(),
              stats = free_port();
    Program a(
        {"--model", tiny_model_dir, "--spm", tiny_spm_file, "--port", std::to_string(port_a)});
    Program b(
        {"--model", tiny_model_dir, "--spm", tiny_spm_file, "--port", std::to_string(port_b)});
    ASSERT_TRUE(a.wait_until_listening()) << a.err_text();
    ASSERT_TRUE(b.wait_until_listening()) << b.err_text();

    const std::string config = (dir / "haproxy.cfg").string();
    const std::string write_config =
        std::string("bash ") + NLLB_BALANCER_SCRIPT + " --write-config " + config + " --port " +
        std::to_string(balancer) + " --servers " + std::to_string(port_a) + "," +
        std::to_string(port_b) + " --stats-port " + std::to_string(stats) + " --check-interval 200";
    ASSERT_EQ(std::system(write_config.c_str()), 0);
    Program haproxy({"-f", config, "-db"}, NLLB_HAPROXY_PROGRAM);
    ASSERT_TRUE(wait_for_status(stats, "s1", "UP", 10s)) << haproxy.err_text();
    ASSERT_TRUE(wait_for_status(stats, "s2", "UP", 10s)) << haproxy.err_text();

    // What the surviving server answers for each sentence.
    std::vector<std::string> expected;
    httplib::Client direct_b("127.0.0.1", port_b);
    for (const auto& sentence : sentences) {
        const auto answer = direct_b.Post("/translate", body_of(sentence), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
        expected.push_back(nlohmann::json::parse(answer->body)["translatedText"]);
    }
    const auto check_outcomes = [&](const std::vector<Outcome>& outcomes, const char* phase) {
        for (const auto& outcome : outcomes) {
            ASSERT_EQ(outcome.status, 200)
                << phase << ": " << sentences[outcome.sentence] << ": " << outcome.body;
            EXPECT_EQ(nlohmann::json::parse(outcome.body)["translatedText"],
                      expected[outcome.sentence])
                << phase;
        }
    };

    // Four clients for four seconds; A is killed after one and a half.
    std::mutex mutex;
    std::vector<Outcome> outcomes;
    std::atomic<std::size_t> after_kill{0};
    std::atomic<bool> killed = false;
    const auto deadline = Clock::now() + 4s;
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            // A connection a request: a kept-alive one that the balancer
            // closes between two requests would fail the second in this
            // client, which does not resend (browsers do).
            httplib::Client client("127.0.0.1", balancer);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(60, 0);
            for (std::size_t i = c; Clock::now() < deadline; i += 4) {
                const std::size_t sentence = i % sentences.size();
                const auto answer =
                    client.Post("/translate", body_of(sentences[sentence]), "application/json");
                if (killed) ++after_kill;
                const std::lock_guard lock(mutex);
                outcomes.push_back({sentence, answer ? answer->status : 0,
                                    answer ? answer->body : httplib::to_string(answer.error())});
            }
        });
    }
    const auto kill_at = Clock::now() + 1500ms;
    while (Clock::now() < deadline) {
        if (!killed && Clock::now() >= kill_at) {
            a.signal(SIGKILL);
            killed = true;
        }
        b.read_available();
        haproxy.read_available();
        std::this_thread::sleep_for(20ms);
    }
    for (auto& client : clients) client.join();
    EXPECT_NE(a.wait_for_exit(), 0);
    ASSERT_GT(outcomes.size(), 8u);
    EXPECT_GT(after_kill.load(), 0u) << "no request was sent once A was gone";
    check_outcomes(outcomes, "load");
    EXPECT_TRUE(wait_for_status(stats, "s1", "DOWN", 5s)) << backend_state(stats, "s1").status;

    // A server on A's port that is still loading: HAProxy's checks of /health
    // hear 503 and leave it out, for several check intervals, while requests
    // keep being answered by B.
    nllb::server::ServerSettings settings;
    settings.port = port_a;
    settings.log_requests = false;
    nllb::server::ApiServer restarted(settings);
    ASSERT_EQ(restarted.bind(), port_a);
    std::thread serving([&] { restarted.run(); });
    httplib::Client direct_a("127.0.0.1", port_a);
    const auto loading = direct_a.Get("/health");
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->body, R"({"status":"loading"})");
    httplib::Client through("127.0.0.1", balancer);
    std::vector<Outcome> while_loading;
    for (const auto until = Clock::now() + 1500ms; Clock::now() < until;) {
        EXPECT_TRUE(backend_state(stats, "s1").status.starts_with("DOWN"));
        const auto answer = through.Post("/translate", body_of(sentences[0]), "application/json");
        while_loading.push_back({0, answer ? answer->status : 0, answer ? answer->body : ""});
        b.read_available();
        std::this_thread::sleep_for(100ms);
    }
    check_outcomes(while_loading, "while A loads");

    // Once its model is served, /health says ok, HAProxy takes it back and
    // it gets requests.
    restarted.serve_model(nllb::testing::tiny_translator());
    EXPECT_EQ(direct_a.Get("/health")->status, 200);
    ASSERT_TRUE(wait_for_status(stats, "s1", "UP", 10s)) << backend_state(stats, "s1").status;
    const long long sessions_before = backend_state(stats, "s1").sessions;
    std::vector<Outcome> rejoined;
    for (std::size_t i = 0; i < 12; ++i) {
        httplib::Client fresh("127.0.0.1",
                              balancer);  // a connection each, so leastconn spreads them
        const auto answer =
            fresh.Post("/translate", body_of(sentences[i % sentences.size()]), "application/json");
        rejoined.push_back(
            {i % sentences.size(), answer ? answer->status : 0, answer ? answer->body : ""});
    }
    check_outcomes(rejoined, "after A rejoined");
    EXPECT_GT(backend_state(stats, "s1").sessions, sessions_before) << "A got no request back";

    restarted.stop();
    serving.join();
}

}  // namespace
