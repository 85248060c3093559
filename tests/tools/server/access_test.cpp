// The server's defences on a real loopback port: the Host check, API keys,
// the request limit, the body cap, slow or silent connections, CORS.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "running_server.h"
#include "server/access_control.h"

namespace {

using namespace std::chrono_literals;
using nllb::server::RateLimiter;
using nllb::server::TrustedProxies;
using nllb::testing::RawConnection;
using nllb::testing::RunningServer;
using nllb::testing::settings;
using nlohmann::json;

// The status line and body of one raw request.
struct RawAnswer {
    // Stays 0 when no HTTP/1.1 status line came back, so a comparison with the expected status
    // fails instead of reading a missing answer.
    int status = 0;
    std::string body;
};

// Sends request byte for byte, which lets the tests choose Host values and headers freely. A
// failed connection or send is recorded as a test failure, but the function goes on, since it has
// a value to return.
RawAnswer raw_request(int port, const std::string& request) {
    RawConnection connection(port);
    EXPECT_TRUE(connection.connected() && connection.send(request));
    const std::string received = connection.receive(5000ms);
    RawAnswer answer;
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    if (received.starts_with("HTTP/1.1 ")) answer.status = std::stoi(received.substr(9, 3));
    // The first blank line ends the headers, and the 4 skips its \r\n\r\n. Nothing is decoded: a
    // chunked body would keep its chunk sizes. Without a blank line the body stays empty.
    if (const auto blank = received.find("\r\n\r\n"); blank != std::string::npos) answer.body = received.substr(blank + 4);
    return answer;
}

TEST(HostHeader, OnlyNamesOfThisMachinePass) {
    // The refused names include ones that merely begin with a loopback name, so a prefix match
    // would not do. An IPv6 address counts only inside closed brackets, and a port must be plain
    // digits within 65535: 99999 and +80 both fail.
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},
        {"localhost:5000", true},
        {"LocalHost.", true},
        {"api.localhost:80", true},
        {"127.0.0.1", true},
        {"127.8.9.10:5000", true},
        {"[::1]", true},
        {"[::1]:5000", true},
        {"evil.example", false},
        {"evil.example:5000", false},
        {"127.0.0.1.evil.example", false},
        {"localhost.evil.example", false},
        {"10.0.0.1", false},
        {"[::2]:5000", false},
        {"", false},
        {"[::1", false},
        {"[::1]x", false},
        {"0.0.0.0", false},
        // Exactly a host and a port: nothing may follow them.
        {"127.0.0.1:5172@evil.com", false},
        {"localhost:80:81", false},
        {"localhost:", false},
        {"localhost:99999", false},
        {"localhost:+80", false},
        {"[::1]:80@evil.com", false},
        {"localhost evil.com", false},
        {"localhost/x", false},
        {"[evil.com]", false},
        {"::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(nllb::server::is_loopback_host_header(c.host), c.loopback) << c.host;
}

TEST(HostHeader, AForeignHostIsRefusedOnLoopback) {
    RunningServer server;
    for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
             {"evil.example", 403},
             {"127.0.0.1.evil.example:" + std::to_string(server.port()), 403},
             {"127.0.0.1:" + std::to_string(server.port()) + "@evil.com", 403},
             {"localhost:" + std::to_string(server.port()), 200},
             {"127.0.0.1", 200},
             {"[::1]", 200}}) {
        // The port is known only once the server runs, so the hosts are built at run time.
        // Connection: close asks the server to end the connection after this one answer.
        const RawAnswer answer =
            raw_request(server.port(), "GET /languages HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.status, status) << host;
        if (status == 403) {
            // With the last argument false, a body that is no JSON parses to a discarded value
            // instead of throwing; contains is then false and the check fails with the body shown.
            EXPECT_TRUE(json::parse(answer.body, nullptr, false).contains("error")) << answer.body;
        }
    }
    // HTTP/1.0 without any Host header names nothing.
    EXPECT_EQ(raw_request(server.port(), "GET /languages HTTP/1.0\r\n\r\n").status, 403);
}

TEST(HostHeader, TheAllowListHoldsLoopbackTheBoundAddressAndTheNamesGiven) {
    const struct {
        const char* bound;
        const char* host;
        bool allowed;
    } cases[] = {
        {"0.0.0.0", "localhost:5000", true},
        {"0.0.0.0", "translate.example.org:5000", true},
        {"0.0.0.0", "TRANSLATE.Example.org.", true},
        {"0.0.0.0", "evil.example", false},
        {"0.0.0.0", "0.0.0.0:5000", false},
        {"0.0.0.0", "10.0.0.7", false},
        {"10.0.0.7", "10.0.0.7:5000", true},
        {"::", "[::]:5000", false},
        {"fe80::1", "[FE80::1]:5000", true},
        {"10.0.0.7", "", false},
        {"10.0.0.7", "translate.example.org.evil.example", false},
    };
    for (const auto& c : cases) {
        // Each case builds its own list, because the bound address is part of it; the one extra
        // name is the same throughout.
        const nllb::server::HostAllowList hosts(c.bound, {"translate.example.org"});
        EXPECT_EQ(hosts.allows(c.host), c.allowed) << c.bound << " / " << c.host;
    }
}

TEST(HostHeader, AServerOnEveryAddressChecksTheHostUnlessKeysAreRequired) {
    // Asks for /languages, which needs no key, so the status depends on the Host check alone.
    const auto status_for = [](const RunningServer& server, const std::string& host) {
        return raw_request(server.port(), "GET /languages HTTP/1.1\r\nHost: " + host +
                                              "\r\nConnection: close\r\n\r\n")
            .status;
    };
    RunningServer open_server(settings([](auto& s) {
        s.host = "0.0.0.0";
        s.allowed_hosts = {"translate.example.org"};
    }));
    EXPECT_EQ(status_for(open_server, "evil.example"), 403);
    EXPECT_EQ(status_for(open_server, "translate.example.org:5000"), 200);
    EXPECT_EQ(status_for(open_server, "127.0.0.1"), 200);
    // The same wildcard address, now with a key configured: a foreign Host passes, although the
    // request carries no key.
    RunningServer keyed_server(settings([](auto& s) {
        s.host = "0.0.0.0";
        s.api_keys = {"k1"};
    }));
    EXPECT_EQ(status_for(keyed_server, "evil.example"), 200);
}

TEST(ApiKeys, GuessingKeysFromOneAddressIsStoppedAfterAFewFailures) {
    RunningServer server(settings([](auto& s) {
        // With a limit of 3, the guesses a, b and c are each judged and get 403; the fourth
        // attempt, d, gets 429.
        s.api_keys = {"the-key"};
        s.failed_key_limit = 3;
    }));
    auto client = server.client();
    const auto answer_for = [&](const char* key) {
        return client.Post(
            "/translate",
            httplib::Params{{"q", "Hi"}, {"source", "en"}, {"target", "fr"}, {"api_key", key}});
    };
    // A valid key sent first does not use up the allowance: three wrong guesses still get 403
    // after it.
    EXPECT_EQ(answer_for("the-key")->status, 200);
    for (const char* guess : {"a", "b", "c"}) EXPECT_EQ(answer_for(guess)->status, 403) << guess;
    const auto refused = answer_for("d");
    EXPECT_EQ(refused->status, 429);
    EXPECT_NE(json::parse(refused->body)["error"].get<std::string>().find("invalid API keys"),
              std::string::npos);
    // The right key from the same address is refused too, or the answers
    // would still tell a good guess apart.
    EXPECT_EQ(answer_for("the-key")->status, 429);
}

TEST(ApiKeys, AValidKeyIsRequiredOnlyToTranslateAndDetect) {
    RunningServer server(settings([](auto& s) { s.api_keys = {"first-key", "second-key-that-is-longer"}; }));
    auto client = server.client();
    // A null key leaves the api_key field out altogether, which differs from sending an empty
    // string. A request without any answer gives 0, which equals none of the expected statuses.
    const auto status_with = [&](const json& key) {
        json body = {{"q", "Hello"}, {"source", "en"}, {"target", "fr"}};
        if (!key.is_null()) body["api_key"] = key;
        const auto result = client.Post("/translate", body.dump(), "application/json");
        return result ? result->status : 0;
    };
    EXPECT_EQ(status_with(nullptr), 403);
    EXPECT_EQ(status_with(""), 403);
    // A beginning of a valid key and a valid key with more text behind it both fail, so only the
    // whole key counts.
    EXPECT_EQ(status_with("first"), 403);
    EXPECT_EQ(status_with("first-key-and-more"), 403);
    // A key of the wrong JSON type is a malformed request, 400, and not a wrong key, 403.
    EXPECT_EQ(status_with(5), 400);
    EXPECT_EQ(status_with("first-key"), 200);
    EXPECT_EQ(status_with("second-key-that-is-longer"), 200);
    // /detect is asked with form fields here, so the key is also covered outside a JSON body.
    const auto wrong = client.Post("/detect", httplib::Params{{"q", "Hallo Welt"}, {"api_key", "nope"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);
    EXPECT_EQ(json::parse(wrong->body)["error"], "Invalid API key");
    EXPECT_EQ(client.Post("/detect", httplib::Params{{"q", "Hallo Welt"}, {"api_key", "first-key"}})->status, 200);

    // The language list and the page settings answer without a key; the settings tell the page
    // that it needs one.
    EXPECT_EQ(client.Get("/languages")->status, 200);
    EXPECT_EQ(json::parse(client.Get("/frontend/settings")->body)["keyRequired"], true);
}

TEST(RequestLimit, CountsEachKeyOrAddressOverTheLastMinute) {
    // At most two admissions in the last 60 seconds for one name. Refused attempts do not count:
    // at 60 s only the admission from 1 s is left, so a third is admitted, and the next is refused
    // because 1 s and 60 s fill both places. Had the tries at 2 s and 59 s counted, 60 s would be
    // refused too.
    RateLimiter limiter(2);
    // The time is passed in, so a whole minute is tested without waiting.
    const auto start = RateLimiter::Clock::now();
    EXPECT_TRUE(limiter.admit("a", start));
    EXPECT_TRUE(limiter.admit("a", start + 1s));
    EXPECT_FALSE(limiter.admit("a", start + 2s));
    EXPECT_TRUE(limiter.admit("b", start + 2s));
    EXPECT_FALSE(limiter.admit("a", start + 59s));
    EXPECT_TRUE(limiter.admit("a", start + 60s));  // the first request has left the minute
    EXPECT_FALSE(limiter.admit("a", start + 60s));

    // The same rule through the server: k1 and k2 come from one address, yet each has its own
    // count, so k2 is still served after k1 has used up its two requests.
    RunningServer server(settings([](auto& s) {
        s.api_keys = {"k1", "k2"};
        s.req_limit = 2;
    }));
    auto client = server.client();
    const auto status_for = [&](const char* key) {
        return client.Post("/translate", httplib::Params{{"q", "Hi"}, {"source", "en"}, {"target", "fr"}, {"api_key", key}})
            ->status;
    };
    EXPECT_EQ(status_for("k1"), 200);
    EXPECT_EQ(status_for("k1"), 200);
    const auto refused = client.Post("/translate", httplib::Params{{"q", "Hi"}, {"source", "en"}, {"target", "fr"}, {"api_key", "k1"}});
    EXPECT_EQ(refused->status, 429);
    EXPECT_TRUE(json::parse(refused->body)["error"].is_string());
    EXPECT_EQ(status_for("k2"), 200);
}

TEST(TrustedProxies, TheClientIsTheRightmostHopNoTrustedProxyWrote) {
    // The list may mix IPv4 and IPv6 ranges, with or without a space after the comma.
    const TrustedProxies proxies("127.0.0.1/32, 10.0.0.0/8,fd00::/8");
    const struct {
        const char* peer;
        const char* forwarded_for;
        const char* client;
    } cases[] = {
        {"192.0.2.9", "198.51.100.1", "192.0.2.9"},  // an untrusted peer's header is ignored
        {"127.0.0.1", "", "127.0.0.1"},
        {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
        {"127.0.0.1", "203.0.113.5, 198.51.100.1",
         "198.51.100.1"},  // the client's own claim is left of it
        {"127.0.0.1", "198.51.100.1, 10.1.2.3", "198.51.100.1"},  // through two proxies
        {"127.0.0.1", "10.9.9.9, 10.1.2.3", "10.9.9.9"},          // every hop trusted
        {"127.0.0.1", "garbage, 10.1.2.3", "10.1.2.3"},
        {"127.0.0.1", "198.51.100.1:4711", "198.51.100.1"},
        {"127.0.0.1", "[2001:db8::1]:4711", "2001:db8::1"},
        {"::ffff:127.0.0.1", "198.51.100.1", "198.51.100.1"},  // an IPv4 peer of a server on ::
        {"fd00::7", "2001:db8::1", "2001:db8::1"},
        {"127.0.0.2", "198.51.100.1", "127.0.0.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proxies.client_address(c.peer, c.forwarded_for), c.client)
            << c.peer << " / " << c.forwarded_for;
    // Built without a list, it trusts no peer, so the header has no effect even from loopback.
    EXPECT_EQ(TrustedProxies().client_address("127.0.0.1", "198.51.100.1"), "127.0.0.1");
    // A bad range must throw rather than be dropped: prefixes past 32 or 128 bits, a missing
    // prefix, three octets, a host name, and text after the prefix.
    for (const char* bad :
         {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0/8", "proxy.example", "10.0.0.0/8x"})
        EXPECT_THROW(TrustedProxies{bad}, std::invalid_argument) << bad;
}

TEST(TrustedProxies, LimitsCountTheForwardedClientOnlyBehindATrustedProxy) {
    // Sends three requests over one peer address, forwarded for client A, A again, then B. The
    // order matters, since the two expected lists differ only in the third status.
    const auto statuses_for = [](const RunningServer& server) {
        auto client = server.client();
        std::vector<int> statuses;
        for (const char* forwarded : {"198.51.100.1", "198.51.100.1", "198.51.100.2"})
            statuses.push_back(client
                                   .Post("/detect", {{"X-Forwarded-For", forwarded}},
                                         R"({"q": "Hallo Welt"})", "application/json")
                                   ->status);
        return statuses;
    };
    RunningServer behind_proxy(settings([](auto& s) {
        s.req_limit = 1;
        s.trusted_proxies = TrustedProxies("127.0.0.1/32");
    }));
    // With a limit of 1, A's second request is refused and B is counted apart.
    EXPECT_EQ(statuses_for(behind_proxy), (std::vector<int>{200, 429, 200}));
    RunningServer direct(settings([](auto& s) { s.req_limit = 1; }));
    // Without a trusted proxy all three count for the connecting address, so B is refused as well.
    EXPECT_EQ(statuses_for(direct), (std::vector<int>{200, 429, 429}));
}

TEST(BodyLimit, ABodyOverOneMebibyteIsRefusedOnItsHeaders) {
    RunningServer server;
    // Only the headers are sent: the answer must come without the body.
    RawConnection connection(server.port());
    // 1048577 is 1 MiB plus one byte, the smallest length over the cap.
    ASSERT_TRUE(connection.send("POST /translate HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                "Content-Length: 1048577\r\n\r\n"));
    const std::string received = connection.receive(3000ms);
    EXPECT_TRUE(received.starts_with("HTTP/1.1 413")) << received;
    EXPECT_NE(received.find("\"error\""), std::string::npos) << received;

    // A body of up to 1 MiB is read and parsed: this one's language is refused.
    const std::string at_limit = R"({"q": ")" + std::string((1 << 20) - 40, 'a') + R"(", "source": "xx"})";
    // The JSON around the letters takes 25 bytes, so with (1 << 20) - 40 letters the body is 15
    // bytes under the cap.
    ASSERT_LE(at_limit.size(), 1u << 20);
    const auto read = server.client().Post("/translate", at_limit, "application/json");
    EXPECT_EQ(read->status, 400);
    // The message must mention the target, which the body does not give: that can only be known
    // after parsing, so the 400 does not come from the size.
    EXPECT_NE(read->body.find("target"), std::string::npos) << read->body;
    EXPECT_EQ(server.client().Get("/languages")->status, 200);
}

// A valid JSON object of `size` bytes whose q is a run of letters.
std::string json_body(std::size_t size, const std::string& source = "en") {
    // With the default source, head and tail take 39 + 2 = 41 bytes. size must be at least their
    // sum, or the unsigned subtraction below wraps round to a huge length.
    const std::string head = R"({"source": ")" + source + R"(", "target": "fr", "q": ")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// body sent in chunks of 64 KiB, with no length to check first.
httplib::Result post_in_chunks(const RunningServer& server, const std::string& path,
                               const std::string& body, const std::string& content_type) {
    // The provider is called again and again and finds its place through sent, captured by
    // reference; that holds because Post returns before this function does.
    std::size_t sent = 0;
    return server.client().Post(
        path.c_str(),
        [&](size_t, httplib::DataSink& sink) {
            if (sent == body.size()) {
                // done() marks the end of a chunked body, which has no length to tell the server
                // where it stops.
                sink.done();
                return true;
            }
            // The last chunk may be shorter: 1 MiB plus one byte goes out as 16 full chunks and a
            // single byte.
            const std::size_t size = std::min<std::size_t>(65536, body.size() - sent);
            sink.write(body.data() + sent, size);
            sent += size;
            return true;
        },
        content_type.c_str());
}

TEST(BodyLimit, EveryBodyIsCappedAsTheHandlerWouldHoldIt) {
    // Uploads get a cap of 1 MiB here, so that a small file can exceed it; the upload case below
    // carries 64 KiB more than that.
    RunningServer server(settings([](auto& s) { s.file_limit_bytes = 1 << 20; }));
    const std::size_t mib = 1 << 20;
    const std::string form_type = "application/x-www-form-urlencoded";
    const struct {
        const char* name;
        std::string path;
        std::string body;
        std::string content_type;
        int status;
    } chunked[] = {
        // Valid JSON, so that only the cap can refuse them.
        {"JSON at the cap", "/detect", json_body(mib), "application/json", 200},
        {"JSON a byte over", "/detect", json_body(mib + 1), "application/json", 413},
        {"JSON of 30 MB", "/translate", json_body(30'000'039), "application/json", 413},
        {"form of 100 KB", "/detect", "q=" + std::string(100'000, 'a'), form_type, 200},
        {"form over 1 MiB", "/translate", "source=en&target=fr&q=" + std::string(mib, 'a'),
         form_type, 413},
        {"upload over its cap", "/translate_file",
         "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\n" +
             std::string(mib + (64 << 10), 'a') + "\r\n--b--\r\n",
         "multipart/form-data; boundary=b", 413},
    };
    for (const auto& c : chunked) {
        // This applies to each case that expects 413: a connection cut off while sending counts as
        // a refusal. Cases that expect 200 must get an answer.
        const auto answer = post_in_chunks(server, c.path, c.body, c.content_type);
        // The 30 MB body's sender may see its connection closed before the answer.
        if (!answer && c.status == 413) continue;
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body.substr(0, 200);
        // Checks that refusals too are JSON objects or arrays, not a plain text page.
        EXPECT_TRUE(json::parse(answer->body, nullptr, false).is_structured()) << c.name;
    }
    // The same form with its length given: the library used to refuse forms over 8 KiB.
    const auto form =
        server.client().Post("/detect", "q=" + std::string(100'000, 'a'), form_type.c_str());
    EXPECT_EQ(form->status, 200) << form->body;

    // Compressed bodies are refused before they are read: an 832-byte brotli
    // body inflated to 1,000 MiB.
    for (const char* encoding : {"gzip", "br", "deflate", "gzip, identity"}) {
        // The body is two plain bytes, {}, and not compressed at all, so the 415 rests on the
        // Content-Encoding header alone. "gzip, identity" shows that one real coding in a list is
        // enough.
        const RawAnswer answer =
            raw_request(server.port(),
                        std::string("POST /translate HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                                    "application/json\r\nContent-Encoding: ") +
                            encoding + "\r\nContent-Length: 2\r\n\r\n{}");
        EXPECT_EQ(answer.status, 415) << encoding;
        EXPECT_TRUE(json::parse(answer.body, nullptr, false).contains("error")) << answer.body;
    }
    const std::string hallo = R"({"q": "Hallo"})";
    // identity means no coding, so naming it must not lead to a refusal.
    const RawAnswer identity =
        raw_request(server.port(),
                    "POST /detect HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                    "Content-Encoding: identity\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(hallo.size()) + "\r\n\r\n" + hallo);
    EXPECT_EQ(identity.status, 200) << identity.body;
    EXPECT_EQ(server.client().Get("/languages")->status, 200);
}

TEST(SlowClients, IdleAndHalfSentConnectionsNeitherBlockOthersNorStay) {
    RunningServer server;  // connections time out after 1 s
    // Holding the connections in the vector keeps them open on the client's side, so it is the
    // server that has to end them.
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 4; ++i) stalled.push_back(std::make_unique<RawConnection>(server.port()));  // silent
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server.port()));
        stalled.back()->send("POST /translate HTTP/1.1\r\nHost: localhost\r\nContent-Le");  // half a header
    }
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server.port()));
        stalled.back()->send("POST /translate HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                             "Content-Length: 100\r\n\r\n{\"q\": \"Hel");  // a tenth of the body
    }
    // All twelve stalled connections are open when this request is made.
    const auto served = server.client().Post("/translate", R"({"q": "Hello world!", "source": "en", "target": "fr"})",
                                             "application/json");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    for (auto& connection : stalled) {
        // Anything the server sends before closing is read here and not checked; what counts is
        // that the connection is closed afterwards.
        connection->receive(5000ms);
        EXPECT_TRUE(connection->closed());
    }
}

TEST(SlowClients, HealthIsAnsweredWhileFloodsHoldEveryConnectionAndThread) {
    RunningServer server(settings([](auto& s) {
        s.connection_threads = 2;
        // 0 lifts the cap per address, without which a flood from a single address would be
        // refused for its number and never fill the server.
        s.connections_per_address = 0;
        // Long enough that the floods hold for the whole test.
        s.header_timeout = s.body_timeout = s.io_timeout = 60s;
    }));
    const int port = server.port();
    const std::string head_without_body =
        "POST /translate HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: 100\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> flood;
    // Opens a connection from the given loopback address and keeps it in flood, so that it stays
    // open until the test ends. Empty bytes make it an idle one.
    const auto open = [&](const char* source, const std::string& bytes) {
        flood.push_back(std::make_unique<RawConnection>(port, source));
        if (!bytes.empty()) flood.back()->send(bytes);
    };
    // Both serving threads wait for bodies that never come, two more requests
    // wait for a thread, and the next finds no room: 503 from the gate.
    for (int i = 0; i < 4; ++i) open("127.0.0.3", head_without_body);
    // Gives the server time to take up the four requests; otherwise the next could still find
    // room.
    std::this_thread::sleep_for(300ms);
    RawConnection refused(port, "127.0.0.3");
    refused.send(head_without_body);
    const std::string refusal = refused.receive(5000ms);
    EXPECT_TRUE(refusal.starts_with("HTTP/1.1 503")) << refusal;
    EXPECT_NE(refusal.find("Retry-After:"), std::string::npos) << refusal;
    // Slowloris's heads that never end, and an idle flood.
    for (int i = 0; i < 70; ++i)
        open("127.0.0.2", "POST /translate HTTP/1.1\r\nHost: localhost\r\nX-a: 1\r\n");
    for (int i = 0; i < 640; ++i) open("127.0.0.4", "");
    // Several checks in a row, because a single answer could come from a place that was free by
    // chance. The client waits up to 10 s to connect and to read, well under the 60 s for which
    // the floods hold.
    for (int i = 0; i < 3; ++i) {
        auto client = server.client();
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(10, 0);
        const auto health = client.Get("/health");
        ASSERT_TRUE(health) << "no answer to check " << i;
        EXPECT_EQ(health->status, 200);
    }
    // Skips the first four, whose complete heads went to the serving threads and the queue. The
    // other 70 + 640 = 710 must still be connected, or the health checks would have passed against
    // a flood that had already gone.
    EXPECT_TRUE(
        std::all_of(flood.begin() + 4, flood.end(), [](const auto& c) { return c->connected(); }));
}

TEST(SlowClients, ConnectionsPastTheCapOfAnAddressAreRefusedUnlessItIsATrustedProxy) {
    RunningServer server(settings([](auto& s) {
        s.connections_per_address = 3;
        s.trusted_proxies = TrustedProxies("127.0.0.5/32");
    }));
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.2"));
    // The three connections must be counted before the fourth arrives.
    std::this_thread::sleep_for(200ms);
    RawConnection fourth(server.port(), "127.0.0.2");
    // The fourth sends nothing, so the 429 answers the connection itself and not a request.
    const std::string refusal = fourth.receive(5000ms);
    EXPECT_TRUE(refusal.starts_with("HTTP/1.1 429")) << refusal;
    EXPECT_TRUE(fourth.closed());
    // Another address, and a balancer carrying many clients, are not held back.
    EXPECT_EQ(raw_request(server.port(),
                          "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
                  .status,
              200);
    // Five connections against a cap of 3, opened before the first of them sends, so that they are
    // held at the same time.
    std::vector<std::unique_ptr<RawConnection>> proxied;
    for (int i = 0; i < 5; ++i)
        proxied.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.5"));
    for (auto& connection : proxied) {
        connection->send("GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(connection->receive(5000ms).starts_with("HTTP/1.1 200"));
    }
    // A closed connection gives its place back.
    held.pop_back();
    // Destroying the held connection closes it; the pause lets the server notice before the next
    // one is counted.
    std::this_thread::sleep_for(300ms);
    RawConnection again(server.port(), "127.0.0.2");
    again.send("GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(again.receive(5000ms).starts_with("HTTP/1.1 200"));
}

TEST(SlowClients, AHalfClosedClientIsAnsweredOrCountedAs499NeverBoth) {
    RunningServer server(settings([](auto& s) { s.metrics = true; }));
    RawConnection languages(server.port());
    languages.send("GET /languages HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Ends only the sending side: the client can still read, so the end of its input must not be
    // taken for its departure.
    languages.finish_sending();
    EXPECT_TRUE(languages.receive(5000ms).starts_with("HTTP/1.1 200"));  // it used to get nothing

    const std::string body = R"({"q": "Hello world!", "source": "en", "target": "fr"})";
    RawConnection translation(server.port());
    translation.send(
        "POST /translate HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    translation.finish_sending();
    const std::string received = translation.receive(10000ms);
    // Either outcome is accepted, since it depends on timing whether the server sees the
    // half-close before the translation is done. The metrics must then agree with what the client
    // received.
    const bool answered = received.starts_with("HTTP/1.1 200");
    EXPECT_TRUE(answered || received.empty()) << received;
    const std::string metrics = server.client().Get("/metrics")->body;
    // Looks for the series of this endpoint and status in the metrics text; its presence means
    // that at least one request was counted under it.
    const auto counted = [&](const char* status) {
        return metrics.find(
                   std::string(R"(nllb_http_requests_total{endpoint="/translate",status=")") +
                   status + "\"}") != std::string::npos;
    };
    // The two checks together allow exactly one of the statuses: 200 when an answer arrived, 499
    // when nothing did.
    EXPECT_EQ(counted("200"), answered) << metrics;
    EXPECT_EQ(counted("499"), !answered) << metrics;
}

TEST(Cors, HeadersOnlyForTheNamedOrigin) {
    RunningServer plain;
    const auto without = plain.client().Get("/languages");
    EXPECT_FALSE(without->has_header("Access-Control-Allow-Origin"));

    RunningServer open(settings([](auto& s) { s.cors_origin = "https://app.example"; }));
    auto client = open.client();
    const auto with = client.Get("/languages");
    EXPECT_EQ(with->get_header_value("Access-Control-Allow-Origin"), "https://app.example");
    // The browser sends this OPTIONS request on its own before certain cross-origin requests, and
    // goes on only if the answer names its origin.
    const auto preflight = client.Options("/translate");
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "https://app.example");
    // The body is broken JSON on purpose. Error answers need the header too, or the browser would
    // hide the message from the page.
    const auto refused = client.Post("/translate", "{", "application/json");
    EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "https://app.example");
}

}  // namespace
