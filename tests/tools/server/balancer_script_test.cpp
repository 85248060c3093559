// scripts/serve-behind-haproxy.sh with two servers sharing the Redis it
// starts: four clients see no failed request while one server is killed and
// started again by the script, nor during a rolling restart of both; a file
// uploaded through the balancer downloads from either server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "redis_process.h"
#include "running_server.h"
#include "server_process.h"

namespace {

using namespace std::chrono_literals;
using nllb::testing::fixture_root;
using nllb::testing::free_loopback_port;
using nllb::testing::Program;
using Clock = std::chrono::steady_clock;

// Reads the script's standard error until pattern has matched `count` times.
bool wait_for(Program& script, const std::string& pattern, std::size_t count = 1,
              std::chrono::seconds limit = 60s) {
    // Both the pattern and its matches cover everything the script has written since it started,
    // not just what is new. A count of 2 for a line already printed once at start therefore waits
    // for its second appearance.
    const std::regex expression(pattern);
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
        script.read_available();
        const std::string& text = script.err_text();
        // The iterator walks the matches that do not overlap, so the distance to the end iterator
        // is their number. In this grammar a dot does not match a line break, which keeps a
        // pattern such as "server s1 .* exited" within one line.
        const auto found = std::distance(std::sregex_iterator(text.begin(), text.end(), expression),
                                         std::sregex_iterator());
        if (static_cast<std::size_t>(found) >= count) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The process id the script printed last for "server sN".
pid_t server_pid(const Program& script, int n) {
    // Searches only text that an earlier wait_for has already read, as nothing is read here. The
    // number goes into the pattern, so n = 1 looks for "server s1 pid" and ignores the lines of
    // s2.
    const std::regex line("server s" + std::to_string(n) + " pid ([0-9]+) port");
    pid_t pid = -1;
    const std::string& text = script.err_text();
    // The loop runs on past the first match, so a server that was started again yields its newest
    // process id, not the one it had at first.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it)
        pid = std::stoi((*it)[1]);
    return pid;
}

TEST(BalancerScript, ServersDieAndRestartWithoutAFailedRequestAndShareTheirFiles) {
    const int balancer = free_loopback_port(), first = free_loopback_port(),
              second = free_loopback_port(), redis = free_loopback_port();
    const std::string bin = std::filesystem::path(NLLB_SERVER_PROGRAM).parent_path().string();
    Program script({NLLB_BALANCER_SCRIPT,
                    "--model",
                    (fixture_root / "model-int8").string(),
                    "--spm",
                    (fixture_root / "spm.model").string(),
                    "--bin",
                    bin,
                    "--port",
                    std::to_string(balancer),
                    "--servers",
                    std::to_string(first) + "," + std::to_string(second),
                    "--threads",
                    "1",
                    "--check-interval",
                    "200",
                    "--with-redis",
                    "--redis-port",
                    std::to_string(redis),
                    "--",
                    "--drain-grace",
                    "1",
                    "--req-limit",
                    "1000000"},
                   "/bin/bash");
    ASSERT_TRUE(wait_for(script, "Balancing http://")) << script.err_text();

    // Files: uploaded through the balancer, downloaded from each server.
    for (int i = 0; i < 4; ++i) {
        httplib::Client through("127.0.0.1", balancer);
        const auto answer = through.Post(
            "/translate_file",
            httplib::MultipartFormDataItems{{"source", "en", "", ""},
                                            {"target", "fr", "", ""},
                                            {"file", "Hello world.", "a.txt", "text/plain"}});
        // A request without any answer leaves nothing to dereference, so this has to stop the test
        // before the status is read.
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        const std::string url = nlohmann::json::parse(answer->body)["translatedFileUrl"];
        // Keeps only the path and drops the scheme and host in front of it, so that the same file
        // can be asked of three different ports.
        const std::string path = url.substr(url.find("/download_file/"));
        for (const int port : {balancer, first, second}) {
            httplib::Client client("127.0.0.1", port);
            const auto got = client.Get(path);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->status, 200) << port;
        }
    }

    std::atomic<bool> done = false;
    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<std::size_t> answered{0};
    std::vector<std::thread> clients;
    // Stops and joins the clients on every way out of the test.
    const std::unique_ptr<void, std::function<void(void*)>> joined(&clients, [&](void*) {
        // The pointer is never used as one: &clients is there because unique_ptr calls its deleter
        // only when it is not null. Being declared after everything the threads use, it is
        // destroyed before them. A failed ASSERT returns from the test early, and destroying a
        // thread that is still joinable would end the program.
        done = true;
        for (auto& client : clients)
            if (client.joinable()) client.join();
    });
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&] {
            // The flag is read only between requests, so a client finishes the one it has under
            // way and joining it can take that long.
            while (!done) {
                // A connection for each request, so none can fail because a kept-alive connection
                // was closed between two of them.
                httplib::Client client("127.0.0.1", balancer);
                client.set_read_timeout(60, 0);
                const auto answer =
                    client.Post("/translate",
                                R"({"q":"The museum opens at nine.","source":"en","target":"fr"})",
                                "application/json");
                if (answer && answer->status == 200) {
                    ++answered;
                    continue;
                }
                // The four clients share the vector, so it needs the lock; the counter is atomic
                // and does without.
                const std::lock_guard lock(mutex);
                failures.push_back(answer ? std::to_string(answer->status) + " " + answer->body
                                          : httplib::to_string(answer.error()));
            }
        });

    // Lets the clients get requests going, so that the kill falls into a running load.
    std::this_thread::sleep_for(1s);
    ::kill(server_pid(script, 1), SIGKILL);
    // The first of the two matches is the line from the initial start. The next wait looks through
    // the whole text again, so it does not matter whether the exit or the new start was reported
    // first.
    ASSERT_TRUE(wait_for(script, "server s1 pid [0-9]+ port", 2)) << script.err_text();
    ASSERT_TRUE(wait_for(script, "server s1 .* exited")) << script.err_text();
    // The script started it again; HAProxy takes it back once it is ready.
    std::this_thread::sleep_for(2s);
    // Splits the count in two: above zero shows that requests were answered before the rolling
    // restart, and a higher total at the end shows that they still were after it began.
    const std::size_t before_restart = answered;
    script.signal(SIGHUP);
    ASSERT_TRUE(wait_for(script, "rolling restart done", 1, 90s)) << script.err_text();
    done = true;
    // Once the threads are joined, the failures can be read below without the lock.
    for (auto& client : clients) client.join();
    clients.clear();

    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty vector.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
    EXPECT_GT(before_restart, 0u);
    EXPECT_GT(answered.load(), before_restart);
    // Both servers were started twice after the first start: one by the kill, both by the restart.
    EXPECT_TRUE(wait_for(script, "server s2 pid [0-9]+ port", 2, 1s));
    script.signal(SIGTERM);
    script.wait_for_exit();
    EXPECT_NE(script.err_text().find("the logs stay in"), std::string::npos) << script.err_text();
}

}  // namespace
