// nllb-server's API on a real loopback port, called with cpp-httplib's client
// and raw sockets: every endpoint in every body encoding, HTML, detection,
// the error table and the access rules, against the library's own results.
#include <gtest/gtest.h>

#include "api/model_work.h"

#include <cctype>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "running_server.h"
#include "server/route_table.h"
#include "text/language_codes.h"

namespace {

using nlohmann::json;
using nllb::testing::RawConnection;
using nllb::testing::RunningServer;
using nllb::testing::settings;
using nllb::testing::tiny_translator;

// Gives the expected value for most checks here: the same text goes straight through the library
// with the tiny model, and the server's answer must equal it. Nothing is hard-coded, so a change
// of model needs no change of tests. It takes the library's FLORES codes, while the requests
// mostly send short ones such as "en".
std::string translation(const std::string& text, const char* source = "eng_Latn", const char* target = "fra_Latn") {
    return tiny_translator().translate(text, source, target);
}

// One response reduced to what the tests compare. The defaults also stand for a request that got
// no response at all: status 0 and a null body.
struct Answer {
    int status = 0;
    json body;
    httplib::Headers headers;
};

Answer answer_of(const httplib::Result& result) {
    // With no HTTP response there is nothing to dereference. The empty Answer has status 0, so a
    // later check for 200 fails in the normal way instead of crashing the test program.
    if (!result) return {};
    // Parsing runs with exceptions off. A body that is not JSON becomes a discarded value, which
    // equals no expected value and is neither object nor array, so the test reports a mismatch
    // rather than stopping on a throw.
    return {result->status, json::parse(result->body, nullptr, false), result->headers};
}

Answer post_json(const RunningServer& server, const std::string& path, const json& body) {
    return answer_of(server.client().Post(path.c_str(), body.dump(), "application/json"));
}

// Params is a multimap, so the same name may occur several times, and equal names keep the order
// in which they were given. The test that sends an array as repeated q fields relies on both.
Answer post_form(const RunningServer& server, const std::string& path, const httplib::Params& fields) {
    return answer_of(server.client().Post(path.c_str(), fields));
}

Answer post_multipart(const RunningServer& server, const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
    httplib::MultipartFormDataItems items;
    // The two empty strings are the file name and the content type, so each item goes out as a
    // plain form field and not as an uploaded file.
    for (const auto& [name, value] : fields) items.push_back({name, value, "", ""});
    return answer_of(server.client().Post(path.c_str(), items));
}

// HTML's escaping of translated text, as the server writes it.
std::string escaped(const std::string& text) {
    // Built in one pass over the input, so the ampersand of an entity just written is not escaped
    // again: "a & b" becomes "a &amp; b". Quotes stay as they are.
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// Translates first and escapes afterwards. The other order would hand entities to the model as if
// they were words.
std::string html_translation(const std::string& text) { return escaped(translation(text)); }

// One server is started before the first test of the suite and shared by all of them. A test that
// needs other settings or counters of its own starts a separate RunningServer instead of changing
// this one.
class ApiServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RunningServer(); }
    static void TearDownTestSuite() { delete server; }
    // Static because the suite-level set-up and tear-down run without a test object; inline so
    // that it can be defined inside the class.
    static inline RunningServer* server = nullptr;
};

TEST_F(ApiServerTest, TranslateAndDetectAnswerInEveryBodyEncoding) {
    const std::string text = "Hello world! This is a test.";
    const std::string expected = translation(text);
    // Three encodings of one request, then the same request with FLORES codes. All must give one
    // result, which shows that both kinds of code lead to the same languages.
    const std::vector<std::pair<const char*, Answer>> translations = {
        {"json", post_json(*server, "/translate", {{"q", text}, {"source", "en"}, {"target", "fr"}})},
        {"form", post_form(*server, "/translate", {{"q", text}, {"source", "en"}, {"target", "fr"}})},
        {"multipart", post_multipart(*server, "/translate", {{"q", text}, {"source", "en"}, {"target", "fr"}})},
        {"flores codes", post_json(*server, "/translate", {{"q", text}, {"source", "eng_Latn"}, {"target", "fra_Latn"}})},
    };
    for (const auto& [name, answer] : translations) {
        EXPECT_EQ(answer.status, 200) << name;
        // The whole body is compared, not just one key, so a plain request must not bring extras
        // such as detectedLanguage or alternatives.
        EXPECT_EQ(answer.body, json({{"translatedText", expected}})) << name;
    }

    const std::string german = "Das ist ein kleiner Test, und wie geht es dir heute? Ich hoffe, es geht dir gut.";
    for (const auto& answer : {post_json(*server, "/detect", {{"q", german}}), post_form(*server, "/detect", {{"q", german}}),
                               post_multipart(*server, "/detect", {{"q", german}})}) {
        ASSERT_EQ(answer.status, 200) << answer.body;
        // Must stop the test when it fails, since the lines below read element 0.
        ASSERT_TRUE(answer.body.is_array() && !answer.body.empty()) << answer.body;
        EXPECT_EQ(answer.body[0]["language"], "de");
        // The threshold fixes the scale as well: a confidence given as a fraction between 0 and 1
        // would fail here.
        EXPECT_GT(answer.body[0]["confidence"].get<double>(), 50.0);
    }
}

TEST_F(ApiServerTest, AnArrayOfTextsGetsAnArrayOfTranslations) {
    const std::vector<std::string> texts = {"Hello world!", "", "I love pizza and music."};
    json expected = json::array();
    // Each text is translated by itself, in order. JSON arrays compare element by element, so a
    // text that is dropped, merged or moved makes the comparisons below fail.
    for (const auto& text : texts) expected.push_back(translation(text, "eng_Latn", "deu_Latn"));

    const Answer as_json = post_json(*server, "/translate", {{"q", texts}, {"source", "en"}, {"target", "de"}});
    EXPECT_EQ(as_json.status, 200);
    EXPECT_EQ(as_json.body["translatedText"], expected);
    // A form gives an array by repeating the field.
    const Answer as_form = post_form(*server, "/translate",
                                     {{"q", texts[0]}, {"q", texts[1]}, {"q", texts[2]}, {"source", "en"}, {"target", "de"}});
    EXPECT_EQ(as_form.body["translatedText"], expected);
    // A one-element array is still an array.
    const Answer single = post_json(*server, "/translate", {{"q", {texts[0]}}, {"source", "en"}, {"target", "de"}});
    // The expected value is built as an array on purpose: an answer holding the bare string would
    // not equal it.
    EXPECT_EQ(single.body["translatedText"], json::array({expected[0]}));
}

TEST_F(ApiServerTest, LanguagesListTheModelsLanguagesUnderTheirClientCodes) {
    const Answer answer = answer_of(server->client().Get("/languages"));
    ASSERT_EQ(answer.status, 200);
    ASSERT_EQ(answer.body.size(), 16u) << answer.body;  // the fixture model's language tokens
    std::vector<std::string> codes;
    // Kept in the order of the answer, because the targets are compared with this list further
    // down.
    for (const auto& language : answer.body) codes.push_back(language["code"]);
    for (const char* code : {"en", "fr", "de", "ar", "ja", "zh-Hans", "zh-Hant", "uk"})
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
    for (const auto& language : answer.body) {
        // Each language must offer the complete list of codes, in the same order as the list
        // itself, so every pair can be chosen.
        EXPECT_EQ(language["targets"], json(codes));
        EXPECT_FALSE(language["name"].get<std::string>().empty());
    }

    // This local variable hides the settings() helper of the same name for the rest of the test.
    const Answer settings = answer_of(server->client().Get("/frontend/settings"));
    ASSERT_EQ(settings.status, 200);
    EXPECT_EQ(settings.body["charLimit"], -1);
    EXPECT_EQ(settings.body["keyRequired"], false);
    EXPECT_EQ(settings.body["language"]["source"]["code"], "auto");
    // Only the presence of these keys is checked; their values are left open.
    EXPECT_TRUE(settings.body.contains("frontendTimeout") && settings.body.contains("suggestions") &&
                settings.body.contains("filesTranslation") && settings.body.contains("supportedFilesFormat"));
}

TEST_F(ApiServerTest, TheApiDescriptionHasEveryRouteOfTheTableAndNoOther) {
    const Answer description = answer_of(server->client().Get("/spec"));
    ASSERT_EQ(description.status, 200);
    EXPECT_EQ(description.body["openapi"], "3.1.0");
    std::size_t operations = 0;
    // Each path maps to an object with one entry per HTTP method, so the sum of the sizes is the
    // number of described operations.
    for (const auto& [path, methods] : description.body["paths"].items()) operations += methods.size();
    std::size_t served = 0;
    for (const nllb::server::Route& route : nllb::server::routes()) {
        // Must be left out before counting, or served would be one higher than the number of
        // operations this server describes.
        if (route.id == nllb::server::RouteId::metrics) continue;  // off without --metrics
        ++served;
        std::string method(route.method);
        // OpenAPI writes method names in lower case, so the table's name is converted before it
        // serves as a key. The cast to unsigned char is needed because tolower is undefined for
        // negative values.
        for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const json& operation = description.body["paths"][std::string(route.path)][method];
        EXPECT_EQ(operation["summary"], route.description) << route.path;
        EXPECT_TRUE(operation.contains("responses")) << route.path;
    }
    // Completes the check in the other direction. The loop has found every served route in the
    // description; with equal counts, the description cannot hold an operation that the table
    // lacks.
    EXPECT_EQ(operations, served);

    // Taken as the raw result, since this page is HTML and answer_of would try to parse it as
    // JSON.
    const auto docs = server->client().Get("/docs");
    ASSERT_TRUE(docs);
    EXPECT_EQ(docs->status, 200);
    EXPECT_EQ(docs->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(docs->body.find("static/docs.js"), std::string::npos);
}

TEST_F(ApiServerTest, AlternativesComeAsTheNextHypotheses) {
    const std::string text = "The quick brown fox jumps over the lazy dog.";
    const Answer one = post_json(*server, "/translate", {{"q", text}, {"source", "en"}, {"target", "fr"}, {"alternatives", 3}});
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.body["translatedText"], translation(text));
    // The library's n-best list for the same text, after its best.
    nllb::TranslationOptions n_best;
    // The best translation plus the three alternatives requested above: 1 + 3 = 4.
    n_best.num_hypotheses = 4;
    const auto spans = tiny_translator().translate_spans({{text, "eng_Latn", "fra_Latn"}}, n_best);
    json expected = json::array();
    // Starts at 1 because hypothesis 0 is the best one, which is returned as translatedText. The
    // loop collects 1, 2 and 3, in the order the server must list them.
    for (std::size_t h = 1; h < 4; ++h) expected.push_back(nllb::join_spans(spans.at(0), "fra_Latn", h));
    EXPECT_EQ(one.body["alternatives"], expected);

    const Answer many = post_form(*server, "/translate",
                                  {{"q", text}, {"q", "Hello world!"}, {"source", "en"}, {"target", "fr"}, {"alternatives", "1"}});
    ASSERT_EQ(many.status, 200) << many.body;
    // With several texts, alternatives holds one list per text: two q fields give two lists, even
    // though only one alternative each was requested. The form sends that number as a string.
    ASSERT_EQ(many.body["alternatives"].size(), 2u);
    EXPECT_TRUE(many.body["alternatives"][0].is_array());

    const Answer none = post_json(*server, "/translate", {{"q", text}, {"source", "en"}, {"target", "fr"}, {"alternatives", 0}});
    // Zero means the key is left out altogether, not sent as an empty list.
    EXPECT_FALSE(none.body.contains("alternatives"));
}

TEST_F(ApiServerTest, AutoDetectionPicksTheSourceOfClearTexts) {
    // Each case carries two names for its language: the short code the server must report, and the
    // FLORES code the library needs for the expected translation.
    const struct {
        const char* text;
        const char* code;
        const char* flores;
    } cases[] = {
        {"The weather is lovely today and we are going for a long walk in the park.", "en", "eng_Latn"},
        {"Das Wetter ist heute schön, und wir machen einen langen Spaziergang im Park.", "de", "deu_Latn"},
        {"Il fait très beau aujourd'hui et nous allons faire une longue promenade dans le parc.", "fr", "fra_Latn"},
        {"Hoy hace muy buen tiempo y vamos a dar un largo paseo por el parque.", "es", "spa_Latn"},
    };
    json texts = json::array();
    for (const auto& c : cases) {
        const Answer answer = post_json(*server, "/translate", {{"q", c.text}, {"source", "auto"}, {"target", "it"}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body["detectedLanguage"]["language"], c.code) << c.text;
        EXPECT_GT(answer.body["detectedLanguage"]["confidence"].get<double>(), 50.0);
        // The expected text is translated from the known language, so this shows that the detected
        // source was really used for the translation and not merely reported.
        EXPECT_EQ(answer.body["translatedText"], translation(c.text, c.flores, "ita_Latn"));
        texts.push_back(c.text);
    }
    // In an array each text is detected on its own.
    const Answer all = post_json(*server, "/translate", {{"q", texts}, {"source", "auto"}, {"target", "it"}});
    ASSERT_EQ(all.status, 200) << all.body;
    // Stops the test on a wrong count, so that the loop below never indexes past the end of the
    // answer.
    ASSERT_EQ(all.body["detectedLanguage"].size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(all.body["detectedLanguage"][i]["language"], cases[i].code);
        EXPECT_EQ(all.body["translatedText"][i], translation(cases[i].text, cases[i].flores, "ita_Latn"));
    }
}

TEST_F(ApiServerTest, HtmlKeepsEveryTagAttributeAndEntityAndSkipsCode) {
    // Expected output is exact, including how the markup is rewritten. In the first case the
    // translated title and the unquoted data-x come back in double quotes, while lang keeps its
    // single quotes and its entity, and hidden stays without a value. Likewise a br written with a
    // slash comes back without it.
    const struct {
        const char* name;
        std::string html;
        // A std::string, unlike the name, because most expected results are joined at run time
        // from fixed markup and the library's translations.
        std::string expected;
    } cases[] = {
        {"attributes and entities kept, the title translated",
         R"(<p class="lead" title='This is a test.' data-x=1 lang='a&amp;b' hidden>Hello world!</p>)",
         R"(<p class="lead" title=")" + html_translation("This is a test.") +
             R"(" data-x="1" lang='a&amp;b' hidden>)" + html_translation("Hello world!") + "</p>"},
        {"a line break ends a sentence and stays", "<div>Hello world!<br/>This is a test.</div>",
         "<div>" + html_translation("Hello world!") + "<br>" + html_translation("This is a test.") +
             "</div>"},
        {"text with an entity is translated decoded and written escaped", "<p>Tom &amp; Jerry</p>",
         "<p>" + html_translation("Tom & Jerry") + "</p>"},
        {"code, scripts and translate=no untouched",
         "<p>Hello</p><script>if (a < b && c) go();</script><style>p > b { color: red }</style>"
         "<code>a &lt; b</code><pre> keep  this </pre><span translate=\"no\">Hello &copy; "
         "<i>world</i></span>"
         "<p class=\"big notranslate\">No.</p>",
         "<p>" + html_translation("Hello") +
             "</p><script>if (a < b && c) go();</script><style>p > b { color: red }</style>"
             "<code>a &lt; b</code><pre> keep  this </pre><span translate=\"no\">Hello &copy; "
             "<i>world</i></span>"
             "<p class=\"big notranslate\">No.</p>"},
        {"unclosed tags are closed", "<ul><li>Hello<li>This is a test.</ul><p>Hello world",
         "<ul><li>" + html_translation("Hello") + "</li><li>" +
             html_translation("This is a test.") + "</li></ul><p>" +
             html_translation("Hello world") + "</p>"},
        {"a whole document with its head",
         "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Hello "
         "world!</title></head>"
         "<body><!-- note --><p>This is a test.</p></body></html>",
         "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
             html_translation("Hello world!") + "</title></head><body><!-- note --><p>" +
             html_translation("This is a test.") + "</p></body></html>"},
        {"white space around text kept", "<p>\n  Hello world!\n</p>",
         "<p>\n  " + html_translation("Hello world!") + "\n</p>"},
        {"no text at all", "<img src=\"a.png\"><hr>", "<img src=\"a.png\"><hr>"},
        {"escaped markup in SVG and MathML styles stays escaped",
         "<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg>"
         "<math><style>&lt;img src=x&gt;</style></math><svg><script>&lt;img "
         "src=x&gt;</script></svg>",
         "<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg>"
         "<math><style>&lt;img src=x&gt;</style></math><svg><script>&lt;img "
         "src=x&gt;</script></svg>"},
    };
    // All cases go from English to French, the defaults of translation(), on which
    // html_translation() relies. Another pair here would need other expected values.
    for (const auto& c : cases) {
        const Answer answer =
            post_json(*server, "/translate", {{"q", c.html}, {"source", "en"}, {"target", "fr"}, {"format", "html"}});
        EXPECT_EQ(answer.status, 200) << c.name << ": " << answer.body;
        EXPECT_EQ(answer.body["translatedText"], c.expected) << c.name;
    }
}

// Drops everything from an opening to a closing angle bracket, attribute values included, so a
// translated title does not show up in the result. Entities are left alone, which is why the
// result is compared with escaped text. It does not look at quotes, so a closing bracket inside an
// attribute has to be written as an entity.
std::string without_tags(const std::string& html) {
    std::string text;
    bool in_tag = false;
    for (const char c : html) {
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) text += c;
    }
    return text;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moves on by one character after each hit, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A sentence with inline markup is translated whole, beside the link's title
// (two sentences decoded, not the sentence's pieces between the tags), and
// its markup is put back onto the words of the translation: without its tags
// the answer is the plain sentence's translation.
TEST_F(ApiServerTest, HtmlSentencesAreTranslatedWholeAcrossInlineMarkup) {
    const std::string html =
        R"(<p>Press <b>Save</b> to keep your <a href="/x" title="Settings">changes</a>.</p>)";
    // The counter is read just before and just after the request and only the difference is used,
    // since earlier tests have already added to it. Nothing else may translate in between, so the
    // expected text is computed only after the second reading.
    const nllb::ModelWork before = nllb::model_work();
    const Answer answer =
        post_json(*server, "/translate",
                  {{"q", html}, {"source", "en"}, {"target", "fr"}, {"format", "html"}});
    const nllb::ModelWork after = nllb::model_work();
    ASSERT_EQ(answer.status, 200) << answer.body;
    // One source for the sentence and one for the title. Sending the text between the tags in
    // pieces would raise the difference above 2.
    EXPECT_EQ(after.sources - before.sources, 2u);
    const std::string translated = answer.body["translatedText"];
    EXPECT_EQ(without_tags(translated), html_translation("Press Save to keep your changes."))
        << translated;
    // Where the words were aligned is the model's: the tiny one may align no
    // word to the link, and the block then keeps its first style (which
    // tests/tools/html covers with alignments written out). A link is never
    // written twice or left open.
    EXPECT_LE(occurrences(translated, "<a "), 1u) << translated;
    // The search text "<a " matches opening tags only, so equal counts mean that each link is
    // closed. Zero of both passes as well.
    EXPECT_EQ(occurrences(translated, "<a "), occurrences(translated, "</a>")) << translated;
}

TEST_F(ApiServerTest, EveryBadRequestGetsLibreTranslatesStatusAndAJsonError) {
    // A separate server, because the character limit must not apply to the other tests. The two
    // limit cases exceed it by exactly one: 30001 characters in one text, and 15000 + 15001 =
    // 30001 across an array.
    RunningServer limited(settings([](auto& s) { s.char_limit = 30000; }));
    const std::string deep_json(200000, '[');
    // 5000 tags of 5 characters plus "Hello" make 25005 characters. That stays below the limit of
    // 30000, so the request is refused for its nesting and not for its length.
    const std::string deep_html = [] {
        std::string html;
        for (int i = 0; i < 5000; ++i) html += "<div>";
        return html + "Hello";
    }();
    // Starts from a valid request and applies the given changes: null removes a field, any other
    // value adds or replaces it. Passing q as null therefore leaves only source and target, and
    // passing nothing gives the valid request, which the last check uses.
    const auto translate = [](json fields) {
        json body = {{"q", "Hello"}, {"source", "en"}, {"target", "fr"}};
        for (auto& [name, value] : fields.items()) {
            if (value.is_null()) body.erase(name);
            else body[name] = value;
        }
        return body.dump();
    };
    const struct {
        const char* name;
        std::string path;
        std::string body;
        const char* content_type;
        int status;
        // Only a part of the message, looked up by substring search, so "nested" is enough for a
        // longer sentence.
        const char* error;
    } cases[] = {
        {"unknown target", "/translate", translate({{"target", "xx"}}), "application/json", 400, "xx is not supported"},
        {"unknown source", "/translate", translate({{"source", "qq_Latn"}}), "application/json", 400, "qq_Latn is not supported"},
        {"target auto", "/translate", translate({{"target", "auto"}}), "application/json", 400, "auto is not supported"},
        {"missing q", "/translate", translate({{"q", nullptr}}), "application/json", 400, "missing q parameter"},
        {"missing source", "/translate", translate({{"source", nullptr}}), "application/json", 400, "missing source parameter"},
        {"missing target", "/translate", "q=Hello&source=en", "application/x-www-form-urlencoded", 400, "missing target parameter"},
        {"q a number", "/translate", translate({{"q", 5}}), "application/json", 400, "q must be a string or an array"},
        {"q array of objects", "/translate", translate({{"q", {{{"a", 1}}}}}), "application/json", 400, "q must be a string or an array"},
        {"source a number", "/translate", translate({{"source", 1}}), "application/json", 400, "source must be a string"},
        {"alternatives a word", "/translate", translate({{"alternatives", "two"}}), "application/json", 400, "alternatives must be an integer"},
        {"alternatives negative", "/translate", translate({{"alternatives", -1}}), "application/json", 400, "alternatives must be between 0 and 3"},
        {"alternatives over the beam", "/translate", "q=Hi&source=en&target=fr&alternatives=4",
         "application/x-www-form-urlencoded", 400, "alternatives must be between 0 and 3"},
        {"unknown format", "/translate", translate({{"format", "pdf"}}), "application/json", 400, "pdf format is not supported"},
        {"malformed JSON", "/translate", R"({"q": "Hello", )", "application/json", 400, "malformed JSON"},
        {"JSON not an object", "/translate", R"(["Hello"])", "application/json", 400, "must be an object"},
        {"deeply nested JSON", "/translate", deep_json, "application/json", 400, "malformed JSON"},
        {"deeply nested HTML", "/translate", translate({{"q", deep_html}, {"format", "html"}}), "application/json", 400, "nested"},
        {"over the character limit", "/translate", translate({{"q", std::string(30001, 'a')}}), "application/json", 400,
         "Invalid request: request (30001) exceeds text limit (30000)"},
        {"over the limit summed over an array", "/translate", translate({{"q", {std::string(15000, 'a'), std::string(15001, 'b')}}}),
         "application/json", 400, "request (30001) exceeds text limit (30000)"},
        {"invalid UTF-8 code", "/translate", "q=Hi&source=%FF%FE&target=fr", "application/x-www-form-urlencoded", 400, "is not supported"},
        {"detect without q", "/detect", "{}", "application/json", 400, "missing q parameter"},
        {"detect with an array", "/detect", R"({"q": ["a", "b"]})", "application/json", 400, "q must be a string"},
        {"unknown path", "/suggest_nothing", "{}", "application/json", 404, "Not found"},
    };
    for (const auto& c : cases) {
        // Posts the body as raw text with its own content type instead of using the helpers, since
        // several cases are not valid JSON and could not be built as a json value.
        const Answer answer = answer_of(limited.client().Post(c.path.c_str(), c.body, c.content_type));
        EXPECT_EQ(answer.status, c.status) << c.name;
        // Stops here if the error is not a string; reading it as one on the next line would throw.
        ASSERT_TRUE(answer.body.is_object() && answer.body["error"].is_string()) << c.name << ": " << answer.body;
        EXPECT_NE(answer.body["error"].get<std::string>().find(c.error), std::string::npos)
            << c.name << ": " << answer.body["error"];
    }
    // Still up and answering.
    EXPECT_EQ(answer_of(limited.client().Post("/translate", translate({}), "application/json")).status, 200);
}

// More sentence parts than one library call takes (1,100 lines) is no
// reason to refuse a text: it is decoded part by part beside the requests
// around it, line for line what each line gets alone, in a text and in an
// HTML block.
TEST_F(ApiServerTest, ATextOfMoreSentencePartsThanOneCallTakesIsTranslatedWhole) {
    constexpr int lines = 1100;
    std::string long_text;
    for (int i = 0; i < lines; ++i) long_text += "Hello world!\n";
    const std::string line = translation("Hello world!");
    // The async policy starts a thread at once. Without it the call might be deferred until get(),
    // and the requests would run one after another. The lambdas hold references to long_text,
    // which is declared before the futures: if a check ends the test early, the futures are
    // destroyed first and wait for their threads.
    auto whole = std::async(std::launch::async, [&] {
        return post_json(*server, "/translate",
                         {{"q", long_text}, {"source", "en"}, {"target", "fr"}});
    });
    auto block = std::async(std::launch::async, [&] {
        return post_json(*server, "/translate",
                         {{"q", "<p>" + long_text + "</p>"},
                          {"source", "en"},
                          {"target", "fr"},
                          {"format", "html"}});
    });
    std::vector<std::future<Answer>> short_ones;
    for (int i = 0; i < 3; ++i)
        short_ones.push_back(std::async(std::launch::async, [&] {
            return post_json(*server, "/translate", {{"q", "Hello world!"}, {"source", "en"}, {"target", "fr"}});
        }));
    // Every line, and (HTML folding the block's lines into one) every sentence.
    const auto count_of = [](const std::string& text, const std::string& part) {
        int count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + part.size()))
            ++count;
        return count;
    };
    const Answer text = whole.get();
    ASSERT_EQ(text.status, 200) << text.body;
    const std::string translated = text.body["translatedText"];
    // The input ends in a line break but the answer does not: 1099 translated lines are followed
    // by a break and the last one is not, hence the added 1. The next check makes sure that the
    // last line is there.
    EXPECT_EQ(count_of(translated, line + "\n") + 1, lines);
    EXPECT_TRUE(translated.ends_with("\n" + line));
    const Answer html = block.get();
    ASSERT_EQ(html.status, 200) << html.body;
    // Counted without a line break, as the sentences of the block no longer stand on lines of
    // their own. All 1100 must still be present.
    EXPECT_EQ(count_of(html.body["translatedText"], line), lines);
    for (auto& answer : short_ones) EXPECT_EQ(answer.get().body["translatedText"], line);
}

TEST_F(ApiServerTest, ConcurrentRequestsGetWhatEachGetsAlone) {
    // A server of its own: the rounds it counts are this test's alone.
    RunningServer own;
    struct Call {
        json body;
    };
    std::vector<Call> calls;
    const char* pairs[][2] = {{"en", "fr"}, {"en", "de"}, {"fr", "en"}, {"en", "zh-Hans"}};
    const std::vector<std::string> texts = {"Hello world! This is a test.", "I love pizza and music.",
                                            "The quick brown fox jumps over the lazy dog.", "No."};
    for (int i = 0; i < 8; ++i)
        calls.push_back({{{"q", texts[static_cast<std::size_t>(i) % texts.size()]}, {"source", pairs[i % 4][0]}, {"target", pairs[i % 4][1]}}});
    calls.push_back({{{"q", texts}, {"source", "en"}, {"target", "es"}}});
    calls.push_back({{{"q", "<p>Hello <b>world</b>!</p>"}, {"source", "en"}, {"target", "fr"}, {"format", "html"}}});

    std::vector<Answer> alone;
    // Sent one at a time, each waiting for its answer, to record what every call returns with no
    // other request beside it.
    for (const auto& call : calls) alone.push_back(post_json(own, "/translate", call.body));

    // A long request first keeps the engine busy, so the others queue behind
    // it and are decoded together.
    std::string long_text;
    // Appends 60 entries, going through the four texts 15 times. It has to take long enough for
    // the calls below to arrive while it is still being decoded.
    for (int i = 0; i < 60; ++i) long_text += texts[static_cast<std::size_t>(i) % texts.size()] + " ";
    auto busy = std::async(std::launch::async, [&] {
        return post_json(own, "/translate", {{"q", long_text}, {"source", "en"}, {"target", "fr"}});
    });
    std::vector<std::future<Answer>> together;
    // The lambda refers to the element inside calls, not to a copy, so calls must not grow or go
    // away while the requests run.
    for (const auto& call : calls)
        together.push_back(std::async(std::launch::async, [&] { return post_json(own, "/translate", call.body); }));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Answer answer = together[i].get();
        EXPECT_EQ(answer.status, 200) << calls[i].body;
        // The whole body is compared, for the array and the HTML call too. A result handed to the
        // wrong request, or changed by its neighbours in the round, shows up here.
        EXPECT_EQ(answer.body, alone[i].body) << calls[i].body;
    }
    EXPECT_EQ(busy.get().body["translatedText"], translation(long_text));
    // Without this the test could pass with every request decoded separately. It demands that at
    // least one round on this server reached a size of 2.
    EXPECT_GE(own.api().largest_round(), 2u);
}

}  // namespace
