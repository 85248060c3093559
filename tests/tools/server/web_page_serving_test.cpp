// The translation page's files as nllb-server serves them on a loopback port:
// each under its path with its type, the policy headers and its content hash
// as ETag, 304 for a tag the browser already has, and nothing else under
// /static/. The page itself is driven in Chromium by web_page/web_page_test.mjs.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "running_server.h"
#include "server/web_assets.h"
#include "server/web_page.h"

namespace {

using nllb::server::entity_tag_matches;
using nllb::server::web_assets;
using nllb::testing::RunningServer;

// Compares a running server's answers with the assets linked into the test itself. asset_bytes and
// quoted_hash look a file up by name in web_assets() and give the body and the ETag that the
// fixture's tests expect over HTTP, so no file content is written out here. Those tests share one
// server and only send GET requests to it. The two plain tests need no server: one hands header
// texts to entity_tag_matches, the other scans the compiled-in files for the names they refer to.
// A name missing from the assets fails the running test in asset_bytes.
std::string asset_bytes(std::string_view name) {
    for (const auto& asset : web_assets())
        if (asset.name == name) return std::string(asset.bytes);
    ADD_FAILURE() << name << " is not compiled in";
    return {};
}

// The double quotes are part of an entity tag, so they are added around the hash here. An unknown
// name gives an empty string and reports no failure of its own.
std::string quoted_hash(std::string_view name) {
    for (const auto& asset : web_assets())
        if (asset.name == name) return "\"" + std::string(asset.sha256) + "\"";
    return {};
}

class WebPageServingTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so a test must not leave the server in a state that
    // another one would notice.
    static void SetUpTestSuite() { server = new RunningServer(); }
    static void TearDownTestSuite() { delete server; }
    static inline RunningServer* server = nullptr;
};

TEST_F(WebPageServingTest, EveryFileComesWithItsTypePolicyAndContentHash) {
    const struct {
        const char* path;
        const char* file;
        const char* type;
    } cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/?source=en&target=fr&q=%3Cscript%3E", "index.html", "text/html; charset=utf-8"},
        {"/static/page.js", "page.js", "text/javascript; charset=utf-8"},
        {"/static/strings.js", "strings.js", "text/javascript; charset=utf-8"},
        {"/static/page.css", "page.css", "text/css; charset=utf-8"},
        {"/static/icon.svg", "icon.svg", "image/svg+xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto result = server->client().Get(c.path);
        // An empty result must not be dereferenced, so ASSERT ends the test here, while the EXPECT
        // lines below let the remaining paths run.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, asset_bytes(c.file));
        EXPECT_EQ(result->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(result->get_header_value("Content-Security-Policy"),
                  nllb::server::web_page_policy);
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(result->get_header_value("Cache-Control"), "no-cache");
        EXPECT_EQ(result->get_header_value("ETag"), quoted_hash(c.file));
        // 64 hex digits and two quotes make 66, so the empty string that quoted_hash gives for an
        // unknown name fails here.
        EXPECT_EQ(quoted_hash(c.file).size(), 66u);  // SHA-256 in hex, quoted
    }
}

TEST_F(WebPageServingTest, AFileTheBrowserHasIsAnsweredWith304) {
    const std::string tag = quoted_hash("page.js");
    const auto unchanged = server->client().Get("/static/page.js", {{"If-None-Match", tag}});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
    EXPECT_EQ(unchanged->body, "");
    EXPECT_EQ(unchanged->get_header_value("ETag"), tag);
    // A well-formed tag of a different file must not count as a match: the full body comes back
    // with 200.
    const auto other =
        server->client().Get("/static/page.js", {{"If-None-Match", quoted_hash("page.css")}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(other->body, asset_bytes("page.js"));
}

// The tag counts when one list entry equals it whole, with or without the weak prefix W/ and with
// spaces or tabs around it. An entry without quotes does not match, and neither do "ab" and "c",
// which would only give abc if joined.
TEST(WebPageEntityTags, IfNoneMatchIsReadAsAListOfTags) {
    const std::string tag = "\"abc\"";
    const struct {
        const char* header;
        bool matches;
    } cases[] = {
        {"\"abc\"", true},
        {"W/\"abc\"", true},
        {"\"x\", \"abc\"", true},
        {"\"x\",\t W/\"abc\" ", true},
        {"*", true},
        {"", false},
        {"abc", false},
        {"\"abcd\"", false},
        {"\"ab\", \"c\"", false},
        {",,,", false},
    };
    for (const auto& c : cases) EXPECT_EQ(entity_tag_matches(c.header, tag), c.matches) << c.header;
}

// Covers a compiled-in page asked for under the wrong path, an unknown name, extra path segments,
// an encoded slash after two dots, and a name in the wrong case.
TEST_F(WebPageServingTest, NothingElseIsServedUnderStatic) {
    for (const char* path :
         {"/static/index.html", "/static/nope.js", "/static/page.js/x", "/static/",
          "/static/..%2Fpage.js", "/static/PAGE.JS", "/index.html", "/page.js"}) {
        SCOPED_TRACE(path);
        const auto result = server->client().Get(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 404);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    }
}

// Only the Host header differs from the request for "/" that is answered with 200 above, so the
// 403 comes from the host name.
TEST_F(WebPageServingTest, ThePageIsRefusedToAHostNameOfAnotherSite) {
    // A page of another site that rebinds its name to 127.0.0.1 must not
    // read this page, nor send requests from it.
    const auto result = server->client().Get("/", {{"Host", "attacker.example"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
}

TEST(WebPageFiles, EveryFileThePageLoadsIsCompiledIn) {
    std::set<std::string> compiled;
    for (const auto& asset : web_assets()) compiled.insert(std::string(asset.name));
    std::set<std::string> referenced;
    // Captures the part after static/: src="static/page.js" gives page.js.
    const std::regex static_path(R"re((?:src|href)="static/([^"]+)")re");
    const std::string page = asset_bytes("index.html");
    for (std::sregex_iterator it(page.begin(), page.end(), static_path), end; it != end; ++it)
        referenced.insert((*it)[1]);
    const std::regex module_import(R"re(from '\./([^']+)')re");
    for (const auto& asset : web_assets()) {
        // The iterator points into this string, so it needs a name that lives as long as the loop.
        const std::string bytes(asset.bytes);
        for (std::sregex_iterator it(bytes.begin(), bytes.end(), module_import), end; it != end;
             ++it)
            referenced.insert((*it)[1]);
    }
    // An exact comparison: a file newly referenced by the page or by a module has to be added to
    // this set. index.html is absent because no file refers to it.
    EXPECT_EQ(referenced, std::set<std::string>({"icon.svg", "page.css", "page.js", "strings.js"}));
    for (const auto& name : referenced) EXPECT_TRUE(compiled.count(name)) << name;
    // The policy allows no inline script or style: the page holds none.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<style"), std::string::npos);
    EXPECT_EQ(page.find(" style="), std::string::npos);
}

}  // namespace
