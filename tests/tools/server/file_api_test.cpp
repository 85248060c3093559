// The file API (/translate_file, /download_file) on a real loopback port:
// documents translated as /translate translates them, downloads under the
// one name given and no other, the store's deletions, limits and keys.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "documents/formats.h"
#include "running_server.h"

namespace {

using nlohmann::json;
using nllb::testing::RunningServer;
using nllb::testing::settings;

// An upload that got no HTTP answer keeps status 0 and a null body, so a status check fails
// plainly. Reading a field with value() throws unless body is a JSON object, which is why the
// tests check status before they use the body.
struct Upload {
    int status = 0;
    json body;
};

// Sends one multipart form to /translate_file, with the fields first and the document last. A
// caller's fields replace the default pair as a whole: passing just {{"source", "en"}} sends a
// form with no target.
Upload upload(const RunningServer& server, const std::string& filename, const std::string& content,
              std::vector<std::pair<std::string, std::string>> fields = {{"source", "en"}, {"target", "fr"}}) {
    httplib::MultipartFormDataItems items;
    for (const auto& [name, value] : fields) items.push_back({name, value, "", ""});
    items.push_back({"file", content, filename, "application/octet-stream"});
    const auto result = server.client().Post("/translate_file", items);
    if (!result) return {};
    // With exceptions switched off, a body that is not JSON becomes a discarded value, so the
    // caller still sees the status and can dump the body in its message.
    return {result->status, json::parse(result->body, nullptr, false)};
}

// The path of the answer's URL, checked to be this server's.
std::string download_path(const RunningServer& server, const Upload& answer) {
    const std::string url = answer.body.value("translatedFileUrl", "");
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port());
    // An EXPECT lets the function go on after a mismatch, as it has to return a string and an
    // ASSERT can't be used here.
    EXPECT_TRUE(url.starts_with(prefix + "/download_file/")) << url;
    // The min keeps substr within the string: a URL shorter than the prefix, or none at all, gives
    // an empty path instead of an out_of_range exception.
    return url.substr(std::min(prefix.size(), url.size()));
}

// The tags are left open on purpose of depth alone: nested_divs(2) is "<div><div>deep", at five
// bytes a level.
std::string nested_divs(int depth) {
    std::string html;
    for (int i = 0; i < depth; ++i) html += "<div>";
    return html + "deep";
}

// Counts the direct entries of the folder; the default-constructed iterator is the end. The folder
// must exist, or directory_iterator throws.
std::size_t files_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(FileApi, HtmlAndSubtitlesComeBackTranslatedUnderTheirNamesWithTheTarget) {
    RunningServer server;
    const std::string html = "<p>The cat sleeps on the <b>warm</b> chair.</p>\n<p>It is late.</p>";
    const Upload page = upload(server, "my page.html", html);
    ASSERT_EQ(page.status, 200) << page.body.dump();
    const std::string path = download_path(server, page);
    // regex_match has to cover the whole path: 32 lower-case hex digits, a dot, then the file name
    // with its space turned into an underscore and the target put before the extension, so "my
    // page.html" ends as "my_page_fr.html".
    EXPECT_TRUE(std::regex_match(path, std::regex("/download_file/[0-9a-f]{32}\\.my_page_fr\\.html"))) << path;
    const auto got = server.client().Get(path.c_str());
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200);
    // The name offered to the browser leaves out the hex id that the path carries.
    EXPECT_EQ(got->get_header_value("Content-Disposition"), "attachment; filename=\"my_page_fr.html\"");
    // The same path as /translate's HTML: the same document comes back.
    const auto text = server.client().Post(
        "/translate", json{{"q", html}, {"source", "en"}, {"target", "fr"}, {"format", "html"}}.dump(),
        "application/json");
    ASSERT_TRUE(text);
    EXPECT_EQ(got->body, json::parse(text->body).at("translatedText").get<std::string>());

    const std::string srt =
        "1\r\n00:00:01,000 --> 00:00:02,000\r\nThe cat sleeps.\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,500\r\n<i>It is late.</i>\r\n";
    // These fields replace the defaults, so this upload also covers a detected source language and
    // a target other than French.
    const Upload film = upload(server, "film.srt", srt, {{"source", "auto"}, {"target", "de"}});
    ASSERT_EQ(film.status, 200) << film.body.dump();
    const auto subtitles = server.client().Get(download_path(server, film).c_str());
    ASSERT_TRUE(subtitles);
    EXPECT_EQ(subtitles->get_header_value("Content-Disposition"), "attachment; filename=\"film_de.srt\"");
    const std::string& out = subtitles->body;
    EXPECT_TRUE(out.starts_with("1\r\n00:00:01,000 --> 00:00:02,000\r\n")) << out;
    // The searched text starts at the end of the first cue, so it proves in one go that the blank
    // line, the CRLF endings, the second cue's number and times, and the opening tag all survive.
    EXPECT_NE(out.find("\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,500\r\n<i>"), std::string::npos) << out;
    // Without this check a server that sent the subtitles back unchanged would pass the two checks
    // above.
    EXPECT_EQ(out.find("The cat sleeps."), std::string::npos) << out;
}

// Every document format comes back as itself, under its name with the
// target: it opens again, and most of its texts are translated.
TEST(FileApi, EveryDocumentFormatComesBackTranslated) {
    RunningServer server;
    using nllb::documents::Format;
    // The upload is recognised by its name's extension, while open_document below is told the
    // format, so each row carries both.
    const struct {
        const char* fixture;
        const char* name;
        Format format;
    } cases[] = {{"pandoc-sample.docx", "garden.docx", Format::docx},
                 {"libreoffice-sample.odt", "garden.odt", Format::odt},
                 {"libreoffice-sample.odp", "garden.odp", Format::odp},
                 {"pandoc-sample.pptx", "garden.pptx", Format::pptx},
                 {"pandoc-sample.epub", "garden.epub", Format::epub},
                 {"readme-sample.md", "garden.md", Format::markdown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Binary mode keeps the bytes as they are on disk; most of these formats are ZIP archives,
        // which a newline conversion would damage.
        std::ifstream in(std::string(NLLB_TEST_DATA_DIR) + "/documents/" + c.fixture, std::ios::binary);
        const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Upload answer = upload(server, c.name, document);
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        const auto got = server.client().Get(download_path(server, answer).c_str());
        ASSERT_TRUE(got);
        ASSERT_EQ(got->status, 200);
        const std::string name = c.name;
        // The extension is cut from the uploaded name: "garden.docx" gives ".docx", so
        // "garden_fr.docx" is expected.
        EXPECT_EQ(got->get_header_value("Content-Disposition"),
                  "attachment; filename=\"garden_fr" + name.substr(name.find('.')) + "\"");
        const auto source = nllb::documents::open_document(c.format, document);
        const auto translated = nllb::documents::open_document(c.format, got->body);
        // A set of all the translated texts makes the comparison independent of block order and
        // position.
        std::set<std::string> texts;
        for (const nllb::markup::Block& block : translated->blocks())
            texts.insert(nllb::markup::plain_text(block));
        std::size_t changed = 0;
        // A source block counts as changed when its text appears nowhere in the translated
        // document.
        for (const nllb::markup::Block& block : source->blocks())
            changed += !texts.contains(nllb::markup::plain_text(block));
        // Half is enough, because some texts can rightly stay the same in both languages. The
        // division rounds down: of 7 blocks, 3 must have changed.
        EXPECT_GE(changed, source->blocks().size() / 2);
    }
}

TEST(FileApi, OnlyTheGivenNameIsServed) {
    RunningServer server;
    const Upload page = upload(server, "page.html", "<p>Hello.</p>");
    ASSERT_EQ(page.status, 200);
    const std::string path = download_path(server, page);
    // The name is the 32-digit id, a dot at index 32, and the file name from index 33 on; the cuts
    // at 32 and 33 below rely on this layout.
    const std::string name = path.substr(std::string("/download_file/").size());
    std::string other_id = name;
    // The first digit is swapped for another valid hex digit, so the id stays well formed and
    // differs from the real one whatever that digit was.
    other_id[0] = other_id[0] == 'a' ? 'b' : 'a';
    const std::string folder = server.api().file_folder();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner has full access to
    // the folder, group and others have none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Each name misses the real one in its own way: another id, the id alone, one character too
    // many, the right id with another file name, paths that climb out of the folder plainly or
    // percent-encoded, one that climbs out and back into the store's own folder, and the file name
    // without its id.
    for (const std::string& asked : {"/download_file/" + other_id, "/download_file/" + name.substr(0, 32),
                                     "/download_file/" + name + "x", "/download_file/" + name.substr(0, 33) + "other.html",
                                     std::string("/download_file/.."), std::string("/download_file/%2e%2e%2fetc%2fpasswd"),
                                     "/download_file/..%2f" + std::filesystem::path(folder).filename().string() + "%2f" +
                                         name.substr(0, 32),
                                     "/download_file/" + name.substr(33)}) {
        const auto got = server.client().Get(asked.c_str());
        ASSERT_TRUE(got) << asked;
        EXPECT_EQ(got->status, 404) << asked;
        // contains() is false for anything but an object, so an answer that is not JSON fails here
        // without throwing.
        EXPECT_TRUE(json::parse(got->body, nullptr, false).contains("error")) << asked;
    }
    // The real name still works after all the refusals, so the 404s were not due to the file being
    // gone.
    EXPECT_EQ(server.client().Get(path.c_str())->status, 200);
}

TEST(FileApi, FilesAreDeletedAfterTheirLifetimeAndAtShutdown) {
    std::string folder;
    {
        // A short lifetime lets the test see a file expire while its server is still running.
        RunningServer server(settings([](auto& s) { s.file_lifetime = std::chrono::milliseconds(300); }));
        folder = server.api().file_folder();
        const Upload page = upload(server, "page.html", "<p>Hello.</p>");
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(files_in(folder), 1u);
        // Waits up to 200 times 50 ms, ten seconds in all, and stops as soon as the folder is
        // empty. No download is asked for meanwhile, so the deletion can't depend on one.
        for (int i = 0; i < 200 && files_in(folder) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(files_in(folder), 0u);
        EXPECT_EQ(server.client().Get(download_path(server, page).c_str())->status, 404);
    }
    // The inner scope has destroyed the server by now, and its folder must have gone with it, not
    // just the files.
    EXPECT_FALSE(std::filesystem::exists(folder));
    {
        RunningServer server;
        folder = server.api().file_folder();
        ASSERT_EQ(upload(server, "page.html", "<p>Hello.</p>").status, 200);
        // The file is still in the store when this server ends, so here it is the shutdown that
        // has to delete it.
        EXPECT_EQ(files_in(folder), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(FileApi, AFullStoreOfRecentFilesRefusesWithRetryAfter) {
    // With room for one file, the second upload can be stored only by deleting the first, which is
    // still too recent for that.
    RunningServer server(settings([](auto& s) { s.file_store.most_files = 1; }));
    const Upload first = upload(server, "page.html", "<p>Hello.</p>");
    ASSERT_EQ(first.status, 200);
    // The form is posted directly because Upload does not keep the headers, and Retry-After is
    // needed below.
    httplib::MultipartFormDataItems items = {{"source", "en", "", ""}, {"target", "fr", "", ""},
                                             {"file", "<p>Again.</p>", "page.html", "text/html"}};
    const auto second = server.client().Post("/translate_file", items);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 503);
    // atoi gives 0 for a missing or non-numeric header, which the lower bound of 1 then catches.
    const int retry_after = std::atoi(second->get_header_value("Retry-After").c_str());
    EXPECT_GE(retry_after, 1);
    EXPECT_LE(retry_after, 60);
    EXPECT_NE(json::parse(second->body).value("error", "").find("try again"), std::string::npos) << second->body;
    // The refusal must leave the first file in place and downloadable.
    EXPECT_EQ(server.client().Get(download_path(server, first).c_str())->status, 200);
}

TEST(FileApi, RefusalsSayWhy) {
    // The two limits are set apart so that each can be hit alone: 600 letters pass the 4000 bytes
    // but exceed the 500 characters.
    RunningServer server(settings([](auto& s) {
        s.file_limit_bytes = 4000;
        s.char_limit = 500;
    }));
    struct Case {
        std::string filename, content;
        int status;
        std::string message;
    };
    // The sizes choose which check answers. nested_divs(600) is 600 * 5 + 4 = 3004 bytes, under
    // the byte limit, so its refusal comes from the depth. 4001 bytes are one too many for the
    // file, while 200000 bytes get a different 413 message.
    const std::vector<Case> cases = {
        {"notes.xyz", "hello", 400, ".xyz files are not supported (supported: .txt, .html, .htm, .srt, .vtt"},
        {"noname", "hello", 400, "no extension"},
        {"film.srt", "<p>not subtitles</p>", 400, "film.srt: line 1:"},
        {"film.srt", "1\n00:00:01,000 --> 00:00:0x,000\nHi\n", 400, "line 2:"},
        {"deep.html", nested_divs(600), 400, "Invalid request: deep.html: "},
        {"big.html", std::string(4001, 'a'), 413, "at most 4000 bytes"},
        {"big.html", std::string(200000, 'a'), 413, "Request entity too large"},
        {"long.txt", std::string(600, 'a'), 400, "exceeds text limit"},
    };
    for (const Case& c : cases) {
        const Upload answer = upload(server, c.filename, c.content);
        EXPECT_EQ(answer.status, c.status) << c.filename;
        // The messages are matched as fragments, so a case pins the part that tells the user what
        // is wrong and leaves the rest of the wording open.
        EXPECT_NE(answer.body.value("error", "").find(c.message), std::string::npos) << answer.body.dump();
    }
    // The first form lacks a target and the second names an unknown one; both are the client's
    // errors, hence 400.
    EXPECT_EQ(upload(server, "page.html", "<p>Hi</p>", {{"source", "en"}}).status, 400);
    EXPECT_EQ(upload(server, "page.html", "<p>Hi</p>", {{"source", "en"}, {"target", "xx"}}).status, 400);
    httplib::MultipartFormDataItems no_file = {{"source", "en", "", ""}, {"target", "fr", "", ""}};
    const auto missing = server.client().Post("/translate_file", no_file);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
    // The server must still be answering after the whole run of refused uploads.
    EXPECT_EQ(server.client().Get("/health")->status, 200);

    const auto settings_answer = json::parse(server.client().Get("/frontend/settings")->body);
    EXPECT_TRUE(settings_answer.at("filesTranslation").get<bool>());
    const auto formats = settings_answer.at("supportedFilesFormat").get<std::vector<std::string>>();
    // Looks for a few formats instead of comparing the whole list, so adding a format does not
    // break the test.
    for (const char* format : {".txt", ".html", ".srt", ".vtt"})
        EXPECT_NE(std::find(formats.begin(), formats.end(), format), formats.end()) << format;
}

TEST(FileApi, AKeyIsRequiredWhereTheServerHasKeys) {
    RunningServer server(settings([](auto& s) { s.api_keys = {"secret"}; }));
    // No key, a wrong key and the right key in turn. The key travels as a form field beside the
    // languages, and a missing one is answered like a wrong one.
    EXPECT_EQ(upload(server, "page.html", "<p>Hi</p>").status, 403);
    EXPECT_EQ(upload(server, "page.html", "<p>Hi</p>", {{"source", "en"}, {"target", "fr"}, {"api_key", "wrong"}}).status,
              403);
    EXPECT_EQ(upload(server, "page.html", "<p>Hi</p>", {{"source", "en"}, {"target", "fr"}, {"api_key", "secret"}}).status,
              200);
}

}  // namespace
