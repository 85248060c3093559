// nllb-server with a translation memory, on a real loopback port: /suggest
// in LibreTranslate's shape, the sentences it stored coming back marked in
// text, arrays, alternatives and HTML, its refusals, and the owners rule
// with API keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "memory/translation_memory.h"
#include "running_server.h"

namespace {

namespace fs = std::filesystem;
using nllb::testing::RunningServer;
using nllb::testing::tiny_translator;
using nlohmann::json;

// Checks a server's translation memory over HTTP: which sentences of an answer come from the
// memory and which from the model. Expected model output is computed by calling the same tiny
// model directly, so no model translation is written out by hand. The fixture gives each test an
// SQLite file path of its own and settings that point to it. Sentences enter the memory through
// /suggest or straight into the file, and their effect is read back through /translate.
std::string model_translation(const std::string& text) {
    return tiny_translator().translate(text, "eng_Latn", "fra_Latn");
}

struct Answer {
    int status = 0;
    json body;
};

// Status 0 means that no HTTP answer arrived. A body that isn't JSON becomes a discarded value
// instead of an exception, so the caller's comparison fails and the test goes on.
Answer post(const RunningServer& server, const std::string& path, const json& body) {
    const auto result = server.client().Post(path.c_str(), body.dump(), "application/json");
    if (!result) return {};
    return {result->status, json::parse(result->body, nullptr, false)};
}

class MemoryServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time off each other's
        // files. Ids are reused, so a file left by a killed run is removed first.
        file = fs::temp_directory_path() /
               ("memory_api_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sqlite");
        remove_file();
    }
    // The test's server is a local of the test body and has already stopped when this runs, so
    // nothing holds the file open.
    void TearDown() override { remove_file(); }
    void remove_file() const {
        // SQLite can keep a write-ahead log and a shared-memory file beside the database, and both
        // have to go with it. Removing a file that does not exist is no error here.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    }
    nllb::server::ServerSettings with_memory(bool suggestions = true) const {
        nllb::server::ServerSettings s;
        s.memory_file = file.string();
        s.suggestions = suggestions;
        return s;
    }

    fs::path file;
};

const std::string known = "This is a test.";
const std::string suggested = "Ceci est un essai.";

TEST_F(MemoryServer, ASuggestedSentenceIsTheTranslationWhereverItStandsAndTheAnswerSaysSo) {
    RunningServer server(with_memory());
    // The suggestion has a double space and a trailing one, while the requests below send single
    // spaces: the lookup must not depend on such spacing.
    const Answer stored =
        post(server, "/suggest",
             {{"q", "This  is a test. "}, {"s", suggested}, {"source", "en"}, {"target", "fr"}});
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(stored.body, (json{{"success", true}}));
    EXPECT_EQ(server.client().Get("/frontend/settings")->body.find("\"suggestions\":true") !=
                  std::string::npos,
              true);

    const Answer one =
        post(server, "/translate", {{"q", known}, {"source", "en"}, {"target", "fr"}});
    EXPECT_EQ(one.body,
              (json{{"translatedText", suggested}, {"fromMemory", {{"sentences", 1}, {"of", 1}}}}));

    const std::string other = "Hello world!";
    // The first text holds two sentences, one of them stored, and the second text only an unknown
    // one. The counts are kept per text: 1 of 2, then 0 of 1.
    const Answer array =
        post(server, "/translate",
             {{"q", {other + " " + known, other}}, {"source", "en"}, {"target", "fr"}});
    ASSERT_EQ(array.status, 200) << array.body;
    EXPECT_EQ(array.body["translatedText"],
              (json{model_translation(other) + " " + suggested, model_translation(other)}));
    EXPECT_EQ(array.body["fromMemory"],
              (json{{{"sentences", 1}, {"of", 2}}, {{"sentences", 0}, {"of", 1}}}));

    // Alternatives differ only where the model translated.
    const Answer alternatives =
        post(server, "/translate",
             {{"q", known}, {"source", "en"}, {"target", "fr"}, {"alternatives", 2}});
    EXPECT_EQ(alternatives.body["translatedText"], suggested);
    // The text is a single stored sentence, so the model has no part in it to vary.
    for (const auto& alternative : alternatives.body["alternatives"])
        EXPECT_EQ(alternative, suggested);

    // Three sentences in two paragraphs, two of them stored, give 2 of 3. The attribute must come
    // back untouched.
    const Answer html =
        post(server, "/translate",
             {{"q", "<p class=\"x\">" + known + "</p><p>" + known + " " + other + "</p>"},
              {"source", "en"},
              {"target", "fr"},
              {"format", "html"}});
    ASSERT_EQ(html.status, 200) << html.body;
    const std::string page = html.body["translatedText"];
    // Only the start is compared, up to where the model's own sentence begins.
    EXPECT_TRUE(page.starts_with("<p class=\"x\">" + suggested + "</p><p>" + suggested + " "))
        << page;
    EXPECT_EQ(html.body["fromMemory"], (json{{"sentences", 2}, {"of", 3}}));
}

TEST_F(MemoryServer, RefusedSuggestionsGet400AndStoreNothing) {
    RunningServer server(with_memory());
    const json base = {{"q", known}, {"s", suggested}, {"source", "en"}, {"target", "fr"}};
    // Copies the valid request and replaces one field, so a 400 can only be due to that field.
    const auto changed = [&](const char* field, json value) {
        json body = base;
        body[field] = std::move(value);
        return body;
    };
    const struct {
        const char* what;
        json body;
    } cases[] = {
        {"no translation", changed("s", "")},
        {"an unknown language", changed("target", "xx")},
        {"detection as the source", changed("source", "auto")},
        {"one language twice", changed("target", "en")},
        {"a translation too long to keep", changed("s", std::string(70000, 'a'))},
        {"a control character", changed("s", "Ceci\x01.")},
    };
    for (const auto& c : cases) EXPECT_EQ(post(server, "/suggest", c.body).status, 400) << c.what;
    // 10 MB: refused on its headers, as every body past the server's limit.
    nllb::testing::RawConnection connection(server.port());
    // Only about 4 KB of the declared 10 MB are ever sent, so an answer shows that the server did
    // not wait for the rest.
    ASSERT_TRUE(connection.send(
        "POST /suggest HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: 10485760\r\n\r\n{\"q\": \"" +
        std::string(4096, 'a')));
    // If the server stays silent for three seconds, this returns an empty string and the next
    // check fails.
    const std::string received = connection.receive(std::chrono::milliseconds(3000));
    EXPECT_TRUE(received.starts_with("HTTP/1.1 413")) << received;
    // A form carries bytes JSON cannot: invalid UTF-8.
    const auto form =
        server.client().Post("/suggest", "q=This%20is%20a%20test.&s=Caf%C3&source=en&target=fr",
                             "application/x-www-form-urlencoded");
    // %C3 decodes to the first byte of a two-byte UTF-8 character, and the value ends before the
    // second.
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 400) << form->body;
    // The message is checked too, since a 400 alone could have another cause.
    EXPECT_NE(form->body.find("UTF-8"), std::string::npos) << form->body;

    // A refused translation kept for this sentence and language pair would appear here in place of
    // the model's.
    EXPECT_EQ(post(server, "/translate", {{"q", known}, {"source", "en"}, {"target", "fr"}})
                  .body["translatedText"],
              model_translation(known));
}

TEST_F(MemoryServer, EachKeySuggestsIntoItsOwnMemory) {
    nllb::server::ServerSettings s = with_memory();
    s.api_keys = {"alice", "bob"};
    RunningServer server(s);
    ASSERT_EQ(post(server, "/suggest",
                   {{"q", known},
                    {"s", suggested},
                    {"source", "en"},
                    {"target", "fr"},
                    {"api_key", "alice"}})
                  .status,
              200);
    // Text and languages stay the same between calls, so a difference in the answers comes from
    // the key alone.
    const auto translated_for = [&](const char* key) {
        return post(server, "/translate",
                    {{"q", known}, {"source", "en"}, {"target", "fr"}, {"api_key", key}})
            .body["translatedText"];
    };
    EXPECT_EQ(translated_for("alice"), suggested);
    EXPECT_EQ(translated_for("bob"), model_translation(known));
    // Once keys are set, a suggestion without one is refused.
    EXPECT_EQ(post(server, "/suggest",
                   {{"q", known}, {"s", suggested}, {"source", "en"}, {"target", "fr"}})
                  .status,
              403);
}

TEST_F(MemoryServer, WithoutSuggestionsTheMemoryIsReadOnly) {
    {
        // The inner scope closes this memory before the server opens the same file. The entry uses
        // the model's language codes, while the requests below say en and fr, so the server has to
        // map them.
        nllb::memory::TranslationMemory memory(file);
        memory.remember({{"eng_Latn", "fra_Latn", known, suggested, ""}});
    }
    RunningServer server(with_memory(false));
    // The text differs from the stored one, so the last check would reveal an overwritten entry.
    const Answer refused = post(
        server, "/suggest", {{"q", known}, {"s", "Autre."}, {"source", "en"}, {"target", "fr"}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["error"], "Suggestions are disabled on this server.");
    EXPECT_NE(server.client().Get("/frontend/settings")->body.find("\"suggestions\":false"),
              std::string::npos);
    EXPECT_EQ(post(server, "/translate", {{"q", known}, {"source", "en"}, {"target", "fr"}})
                  .body["translatedText"],
              suggested);
}

TEST_F(MemoryServer, AMemoryFileThatCannotBeUsedStopsTheServerBeforeItListens) {
    // The temporary stream is destroyed at the end of the statement, which writes the text out
    // before the server opens the file.
    std::ofstream(file) << "not a database, only some words in a file that is long enough";
    // The server is only constructed, with no bind() or run(), so the exception must come from the
    // constructor.
    EXPECT_THROW(nllb::server::ApiServer server(with_memory()), nllb::memory::MemoryError);
}

}  // namespace
