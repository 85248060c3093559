// nllb-server run as a program: the line it prints when ready, exit status 2
// with a message for every bad start, and a clean stop on SIGTERM or SIGINT
// that still answers the request in flight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "running_server.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nllb::testing::fixture_root;
using nllb::testing::Program;
using nllb::testing::TempDir;

// Both paths are kept as strings because a program's arguments are passed as strings.
const std::string tiny_model_dir = (fixture_root / "model-int8").string();
const std::string tiny_spm_file = (fixture_root / "spm.model").string();

// Each row of the table starts a fresh process with one thing wrong and checks its exit status and
// its standard error, so a new kind of bad start needs only a new row.
TEST(ServerProgram, EveryBadStartExitsWithTwoAndSaysWhy) {
    TempDir dir;
    // The file can be read but has nothing except white space in it. It serves both as a key file
    // and as a token file, so those rows get past the "cannot read" error and reach the "holds no"
    // one.
    dir.write("empty-keys.txt", "\n  \n");
    // A port that is already taken.
    httplib::Server blocker;
    // The blocker keeps this port for as long as it lives, which is until the test ends, so the
    // row that asks for the same port must fail. A failed bind gives a negative number, which the
    // assertion below stops on.
    const int taken = blocker.bind_to_any_port("127.0.0.1");
    ASSERT_GT(taken, 0);
    const std::vector<std::string> model = {"--model", tiny_model_dir, "--spm", tiny_spm_file};
    // Puts the row's arguments after a valid model and tokenizer, so the added option is the only
    // thing wrong. It works on a copy, so rows do not pile up on each other.
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = model;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The message is a part of the expected standard error, not the whole of it, and the name only
    // labels a failure.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"missing model", {"--model", (dir / "none").string(), "--spm", tiny_spm_file}, "none"},
        {"spm not a SentencePiece model",
         {"--model", tiny_model_dir, "--spm", (fixture_root / "golden.json").string()},
         "golden.json"},
        // The system's reason, not only the failure.
        {"port taken", with({"--port", std::to_string(taken)}),
         "cannot listen on 127.0.0.1:" + std::to_string(taken) + ": Address already in use"},
        {"host not an address", with({"--host", "no.such.host.invalid", "--port", "0"}),
         "cannot listen on no.such.host.invalid:0: "},
        {"port out of range", with({"--port", "70000"}),
         "--port needs a whole number from 0 to 65535"},
        {"port not a number", with({"--port", "x"}),
         R"(--port needs a whole number from 0 to 65535, not "x")"},
        {"port with a space", with({"--port", " 4"}),
         R"(--port needs a whole number from 0 to 65535, not " 4")"},
        {"port with a plus", with({"--port", "+4"}),
         R"(--port needs a whole number from 0 to 65535, not "+4")"},
        {"threads with more after them", with({"--threads", "4x"}),
         R"(--threads needs a whole number from 0 to 1024, not "4x")"},
        {"dtype is no option here", with({"--dtype", "int8"}), "unknown option --dtype"},
        {"allowed host empty", with({"--allowed-hosts", "a.example,,b.example"}),
         "--allowed-hosts needs comma-separated items, none of them empty"},
        {"allowed hosts missing", with({"--allowed-hosts"}), "missing value after --allowed-hosts"},
        {"negative request limit", with({"--req-limit", "-1"}), "--req-limit needs a whole number"},
        {"key file missing", with({"--api-keys", (dir / "none.txt").string()}),
         "cannot read the API key file"},
        {"key file without keys", with({"--api-keys", (dir / "empty-keys.txt").string()}),
         "holds no key"},
        {"unknown option", with({"--colour", "red"}), "unknown option --colour"},
        {"model missing", {"--spm", tiny_spm_file}, "--model and --spm are required"},
        {"metrics token file missing",
         with({"--metrics", "--metrics-token-file", (dir / "none.txt").string()}),
         "cannot read the metrics token file"},
        {"metrics token file without a token",
         with({"--metrics", "--metrics-token-file", (dir / "empty-keys.txt").string()}),
         "holds no metrics token"},
        {"metrics token without metrics",
         with({"--metrics-token-file", (dir / "empty-keys.txt").string()}),
         "--metrics-token-file needs --metrics"},
    };
    for (const auto& c : cases) {
        Program program(c.arguments);
        // The exit is awaited before the text is read, because only a process that has ended can
        // have written all of its standard error.
        EXPECT_EQ(program.wait_for_exit(), 2) << c.name;
        EXPECT_NE(program.err_text().find(c.message), std::string::npos) << c.name << ": " << program.err_text();
        // A program that fails to start must not have announced itself first, or whoever waits for
        // that line would take it for ready.
        EXPECT_EQ(program.err_text().find("Listening"), std::string::npos) << c.name;
    }
    // A usage error is one line that points to the usage.
    Program misused(with({"--colour", "red"}));
    EXPECT_EQ(misused.wait_for_exit(), 2);
    // This compares the whole text where the table only searches in it, so one extra line before
    // or after the message fails the test.
    EXPECT_EQ(misused.err_text(),
              "nllb-server: unknown option --colour (see nllb-server --help)\n");
}

TEST(ServerProgram, SigtermLetsTheRequestInFlightFinishThenExitsWithZero) {
    // Port 0 lets the system pick a free port, and the port that was picked comes back from
    // waiting for the ready line. Tests that run side by side therefore do not fight over a
    // number.
    Program program({"--model", tiny_model_dir, "--spm", tiny_spm_file, "--port", "0"});
    const auto port = program.wait_until_listening();
    ASSERT_TRUE(port) << program.err_text();

    std::string text;
    // Eighty sentences of 45 characters each, 3,600 in all, give the decode enough work to be
    // going on when the signal arrives.
    for (int i = 0; i < 80; ++i) text += "The quick brown fox jumps over the lazy dog. ";
    const nlohmann::json body = {{"q", text}, {"source", "en"}, {"target", "fr"}};
    // The request runs on its own thread because this one has to send the signal meanwhile. The
    // lambda refers to the body and the port of this scope, which is sound because the future is
    // waited for before they go away.
    auto in_flight = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", *port);
        // The wait for the answer has to cover the whole decode, so it is set far above what the
        // tiny model should need.
        client.set_read_timeout(60, 0);
        return client.Post("/translate", body.dump(), "application/json");
    });
    // The request is being decoded once the server has read it; a short
    // pause lets it get there before the signal.
    std::this_thread::sleep_for(300ms);
    program.signal(SIGTERM);
    // Blocks until the client has its answer or has failed. An empty result here would mean that
    // the connection was dropped by the stopping server.
    const auto answer = in_flight.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The same text is translated inside the test with the full language codes, so an answer cut
    // short by the stop would differ even though its status is 200.
    EXPECT_EQ(nlohmann::json::parse(answer->body)["translatedText"],
              nllb::testing::tiny_translator().translate(text, "eng_Latn", "fra_Latn"));
    EXPECT_EQ(program.wait_for_exit(), 0) << program.err_text();

    // The second program has no request to finish, so this checks that the other signal ends a
    // server that is merely waiting.
    Program idle({"--model", tiny_model_dir, "--spm", tiny_spm_file, "--port", "0"});
    ASSERT_TRUE(idle.wait_until_listening()) << idle.err_text();
    idle.signal(SIGINT);
    EXPECT_EQ(idle.wait_for_exit(), 0) << idle.err_text();
}

// The process's peak resident memory, in MB, from /proc.
std::size_t peak_resident_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The label is six characters long, so the rest starts with padding, which the number parser
    // skips, and it stops at the unit. For example, "VmHWM:   51200 kB" gives 51200, and divided
    // by 1024 that is 50 MB.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) / 1024;
    // Zero means that the status file could not be opened or had no such line, as happens once a
    // process is gone, so ask while the process is still running.
    return 0;
}

// Markup that once grew the server past 24 GB or held a core for minutes:
// every request is answered, and the server stays small and up. The 200 MB
// bound is generous (the tiny model's server peaks far below it); the
// inputs cost tens of gigabytes before they were refused unparsed.
TEST(ServerProgram, HostileHtmlIsAnsweredWhileTheServerStaysSmall) {
    Program program({"--model", tiny_model_dir, "--spm", tiny_spm_file, "--port", "0"});
    const auto port = program.wait_until_listening();
    ASSERT_TRUE(port) << program.err_text();
    const auto repeat = [](std::string_view text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += text;
        return out;
    };
    std::string reopened;
    // Each paragraph leaves a bold element open, and the ids differ because HTML parsing keeps at
    // most three identical ones for reopening. All 400 would be opened again in every later
    // paragraph: with the 100,000 paragraphs of the row below, that is 40 million elements.
    for (int i = 0; i < 400; ++i) reopened += "<p><b id=" + std::to_string(i) + "></p>";
    // The status is part of each expectation. Deep or multiplying markup is refused with 400,
    // while the long comment opens no element at all and has to be translated normally with 200.
    const struct {
        const char* name;
        std::string html;
        int status;
    } cases[] = {
        {"30,000 unclosed b then 1,000 stray p ends", repeat("<b>", 30000) + repeat("</p>", 1000), 400},
        {"20,000 divs", repeat("<div>", 20000), 400},
        {"200,000 divs", repeat("<div>", 200000), 400},
        {"formatting reopened in 100,000 paragraphs", reopened + repeat("<p>x</p>", 100000), 400},
        {"a comment of 200,000 dashes", "<!--" + std::string(200000, '-') + "-->", 200},
    };
    httplib::Client client("127.0.0.1", *port);
    client.set_read_timeout(120, 0);
    // All rows go to one server, one after another, so a row that brought it down would also fail
    // the rows after it, and the memory figure below covers them together.
    for (const auto& c : cases) {
        const nlohmann::json body = {{"q", c.html}, {"source", "en"}, {"target", "fr"}, {"format", "html"}};
        const auto answer = client.Post("/translate", body.dump(), "application/json");
        // This has to stop the test, because the next line reads the answer, and a missing one
        // cannot be read.
        ASSERT_TRUE(answer) << c.name << ": no answer";
        EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body.substr(0, 200);
    }
    // The peak never falls while a process lives, so one reading after the last row is enough. It
    // has to come before the signal, since the figure goes away with the process.
    EXPECT_LT(peak_resident_mb(program.pid()), 200u);
    EXPECT_EQ(client.Get("/languages")->status, 200);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_for_exit(), 0) << program.err_text();
}

// Each request gets a line on standard error with its figures, and no line
// holds a text, a key or a client's whole address.
TEST(ServerProgram, EachRequestIsLoggedWithoutTextsKeysOrWholeAddresses) {
    TempDir dir;
    // The line break after the key belongs to the file, not to the key: the requests below send
    // the key without it and are accepted.
    dir.write("keys.txt", "secret-key-123\n");
    Program program({"--model", tiny_model_dir, "--spm", tiny_spm_file, "--port", "0", "--api-keys",
                     (dir / "keys.txt").string(), "--log-format", "json"});
    const auto port = program.wait_until_listening();
    ASSERT_TRUE(port) << program.err_text();
    httplib::Client client("127.0.0.1", *port);
    // A line is written once its answer is sent: on one connection the
    // requests, and so their lines, come one after another.
    client.set_keep_alive(true);
    // The text has two sentences, which the log must count, and a first word that is easy to
    // search for. It is plain ASCII, so its size in bytes is also its number of characters.
    const std::string text = "Confidential plans. Nobody may read them.";
    const auto answer = client.Post(
        "/translate",
        httplib::Params{
            {"q", text}, {"source", "en"}, {"target", "fr"}, {"api_key", "secret-key-123"}});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    // A file's text is counted as a text's is; its download is logged under
    // the route, not under the name that holds the client's file name.
    const auto file = client.Post(
        "/translate_file",
        httplib::MultipartFormDataItems{{"source", "en", "", ""},
                                        {"target", "fr", "", ""},
                                        {"api_key", "secret-key-123", "", ""},
                                        {"file", text, "Confidential.txt", "text/plain"}});
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status, 200) << file->body;
    const std::string url = nlohmann::json::parse(file->body)["translatedFileUrl"];
    // The client is already tied to the server's address, so only the path is kept from the full
    // link.
    const auto download = client.Get(url.substr(url.find("/download_file/")));
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    EXPECT_EQ(client.Get("/languages")->status, 200);
    // The program is stopped before its log is read. A line is written after its answer has gone
    // out, so the last one could still be missing while the server runs.
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_for_exit(), 0) << program.err_text();

    const std::string& log = program.err_text();
    EXPECT_EQ(log.find("Confidential"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-key"), std::string::npos) << log;
    EXPECT_EQ(log.find("127.0.0.1\""), std::string::npos) << log;
    std::vector<nlohmann::json> lines;
    std::istringstream stream(log);
    // Standard error also carries plain lines, such as the ready line, so only lines that open a
    // JSON object are parsed.
    for (std::string line; std::getline(stream, line);)
        if (line.starts_with('{')) lines.push_back(nlohmann::json::parse(line));
    // Four requests were sent, so four lines are due. The test stops here if not, because the
    // checks below pick lines by their position, which is the order of the requests.
    ASSERT_EQ(lines.size(), 4u) << log;
    const std::string translated = nlohmann::json::parse(answer->body)["translatedText"];
    EXPECT_EQ(lines[0]["endpoint"], "/translate");
    EXPECT_EQ(lines[0]["status"], 200);
    EXPECT_EQ(lines[0]["address"], "127.0.0.x");
    EXPECT_EQ(lines[0]["characters_in"], text.size());
    // Counts characters in UTF-8 by leaving out continuation bytes, whose top two bits are 10. For
    // example, "é" is the bytes C3 A9: C3 is counted and A9 is not, which gives 1. The French
    // output may hold such letters, so its size in bytes would not do.
    const auto characters = [](const std::string& utf8) {
        return std::count_if(utf8.begin(), utf8.end(),
                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    EXPECT_EQ(lines[0]["characters_out"], characters(translated));
    EXPECT_EQ(lines[0]["sentences"], 2);
    // The time differs from run to run, so only its presence as a number that is not negative is
    // checked.
    EXPECT_GE(lines[0]["duration_ms"].get<double>(), 0.0);
    EXPECT_EQ(lines[1]["endpoint"], "/translate_file");
    EXPECT_EQ(lines[1]["characters_in"], text.size());
    // The upload's answer carries just a link, so the output count is compared with the file that
    // was downloaded.
    EXPECT_EQ(lines[1]["characters_out"], characters(download->body));
    EXPECT_EQ(lines[1]["sentences"], 2);
    EXPECT_EQ(lines[2]["endpoint"], "/download_file");
    EXPECT_EQ(lines[3]["endpoint"], "/languages");
}

// The program says it is loading before it loads, and its /metrics, after
// requests of every kind, pass Prometheus's own parser and name no client,
// key, text or invented path.
TEST(ServerProgram, MetricsPassPromtoolAndHoldNothingOfTheClients) {
    TempDir dir;
    dir.write("keys.txt", "secret-key-123\n");
    // The spaces and the empty line around the token must be dropped when the file is read, since
    // the scrape below sends the bare token.
    dir.write("token.txt", "  scrape-token-42\n\n");
    Program program({"--model", tiny_model_dir, "--spm", tiny_spm_file, "--port", "0", "--api-keys",
                     (dir / "keys.txt").string(), "--metrics", "--metrics-token-file",
                     (dir / "token.txt").string()});
    const auto port = program.wait_until_listening();
    ASSERT_TRUE(port) << program.err_text();
    // Both lines go to the same stream, so their positions in the text show which was written
    // first.
    const auto loading = program.err_text().find("Loading " + tiny_model_dir);
    ASSERT_NE(loading, std::string::npos) << program.err_text();
    EXPECT_LT(loading, program.err_text().find("Listening on"));

    httplib::Client client("127.0.0.1", *port);
    // A request is counted once its answer is sent: on one connection the
    // next request, the scrape included, comes after that.
    client.set_keep_alive(true);
    const std::string text = "Confidential plans. Nobody may read them.";
    // The key is the only thing that varies, so the accepted and the refused request differ in
    // nothing else.
    const auto translate = [&](const std::string& key) {
        return client.Post(
            "/translate",
            httplib::Params{{"q", text}, {"source", "en"}, {"target", "fr"}, {"api_key", key}});
    };
    ASSERT_EQ(translate("secret-key-123")->status, 200);
    EXPECT_EQ(translate("guessed-key")->status, 403);
    const auto file = client.Post(
        "/translate_file",
        httplib::MultipartFormDataItems{{"source", "en", "", ""},
                                        {"target", "fr", "", ""},
                                        {"api_key", "secret-key-123", "", ""},
                                        {"file", text, "Confidential.txt", "text/plain"}});
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status, 200) << file->body;
    EXPECT_EQ(client.Get("/no/such/Confidential")->status, 404);
    EXPECT_EQ(client.Get("/health")->status, 200);
    // The attempt without a token is refused, and that refusal is itself counted: the scrape that
    // follows must show it under status 401.
    EXPECT_EQ(client.Get("/metrics")->status, 401);
    const auto scrape = client.Get("/metrics", {{"Authorization", "Bearer scrape-token-42"}});
    ASSERT_TRUE(scrape);
    ASSERT_EQ(scrape->status, 200);
    EXPECT_EQ(scrape->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_for_exit(), 0) << program.err_text();

    // This refers to the body inside the scrape's answer, which was received in full, so it stays
    // usable after the server has stopped.
    const std::string& metrics = scrape->body;
    // Each expected line includes its line break, so a count of 1 cannot match 12. The sentence
    // total is 4 because two accepted requests carried two sentences each, and the refused key
    // added none.
    for (const char* line :
         {"nllb_http_requests_total{endpoint=\"/translate\",status=\"200\"} 1\n",
          "nllb_http_requests_total{endpoint=\"/translate\",status=\"403\"} 1\n",
          "nllb_http_requests_total{endpoint=\"other\",status=\"404\"} 1\n",
          "nllb_http_requests_total{endpoint=\"/metrics\",status=\"401\"} 1\n",
          "nllb_http_requests_total{endpoint=\"/translate_file\",status=\"200\"} 1\n",
          "nllb_translated_sentences_total 4\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
    // The text has 41 characters and was accepted twice, so the total must be 82. It is the input
    // that is counted here, not the translation.
    EXPECT_NE(
        metrics.find("nllb_translated_characters_total " + std::to_string(2 * text.size()) + "\n"),
        std::string::npos);
    // The first word stands for three leaks at once: the text, the uploaded file's name and the
    // path that does not exist, which is counted under "other" instead.
    for (const char* secret :
         {"Confidential", "secret-key", "guessed", "scrape-token", "127.0.0", "fra_Latn"})
        EXPECT_EQ(metrics.find(secret), std::string::npos) << secret;

    dir.write("metrics.txt", metrics);
    // The order of the redirections matters: standard output is sent to the file first, and then
    // standard error joins it there. The other way round, errors would miss the report.
    const std::string command = std::string(NLLB_PROMTOOL_PROGRAM) + " check metrics < " +
                                (dir / "metrics.txt").string() + " > " +
                                (dir / "promtool.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream report(dir / "promtool.txt");
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::string said((std::istreambuf_iterator<char>(report)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << said << metrics;
    // Any output fails the test, even when the exit status is 0.
    EXPECT_EQ(said, "") << said;
}

}  // namespace
