// The HTML document of format "html": hostile markup refused before the
// parser runs, escaped text never written back as markup, comments rewritten
// in one pass, XHTML written back as XML, and the nesting scan's bound
// against the parser's own tree.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "html/html_document.h"
#include "html/html_shape.h"
#include "html_outline.h"
#include "identity_translation.h"

namespace {

using nllb::html::HtmlDocument;
using nllb::html::HtmlError;
using nllb::testing::html_outline;

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string numbered(std::string_view before, std::string_view after, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += std::string(before) + std::to_string(i) + std::string(after);
    return out;
}

// The document written back with every text as it was.
std::string round_trip(const std::string& html) {
    const HtmlDocument document(html);
    return nllb::testing::render_identity(document);
}

// A sentence's translation with the alignment written out: each target word
// names the source word it was aligned to.
nllb::markup::Translation aligned(const std::string& source,
                                  const std::vector<std::pair<std::string, std::string>>& words) {
    nllb::markup::Translation translation;
    for (const auto& [target, from] : words) {
        if (!translation.text.empty() && target != "." && target != ",") translation.text += ' ';
        const std::size_t begin = translation.text.size();
        translation.text += target;
        const std::size_t at = source.find(from);
        translation.alignment.push_back({{begin, translation.text.size()}, {at, at + from.size()}});
    }
    translation.sentences.push_back({{0, source.size()}, {0, translation.text.size()}});
    return translation;
}

std::string translate_with(
    const std::string& html,
    const std::vector<std::pair<std::string, nllb::markup::Translation>>& translations) {
    const HtmlDocument document(html);
    std::vector<nllb::markup::Projection> projections;
    for (const auto& block : document.blocks()) {
        const std::string plain = nllb::markup::plain_text(block);
        nllb::markup::Translation translation = nllb::testing::identity_translation(block);
        for (const auto& [source, target] : translations)
            if (source == plain) translation = target;
        projections.push_back(nllb::markup::project(block, translation));
    }
    return document.render(projections);
}

// The sentence is one block; bold and link follow their words through the
// reordering, the link written once with its title translated, the image and
// the inline code where their neighbours went.
TEST(HtmlDocumentTest, InlineMarkupFollowsTheAlignedWords) {
    const std::string sentence = "Press Save to keep your changes.";
    const auto french = aligned(sentence, {{"Appuyez", "Press"},
                                           {"sur", "Press"},
                                           {"Enregistrer", "Save"},
                                           {"pour", "to"},
                                           {"conserver", "keep"},
                                           {"vos", "your"},
                                           {"modifications", "changes"},
                                           {".", "."}});
    const auto settings = aligned("Settings", {{"Paramètres", "Settings"}});
    EXPECT_EQ(
        translate_with(
            R"(<p>Press <b>Save</b> to keep your <a href="/x" title="Settings">changes</a>.</p>)",
            {{sentence, french}, {"Settings", settings}}),
        // A word takes its first piece's style, its final stop included;
        // the space after a word, the style before it.
        R"(<p>Appuyez sur <b>Enregistrer </b>pour conserver vos <a href="/x" title="Paramètres">modifications.</a></p>)");

    const std::string reordered = "the red car";
    const auto spanish = aligned(reordered, {{"el", "the"}, {"coche", "car"}, {"rojo", "red"}});
    EXPECT_EQ(translate_with("<li>the <i>red</i> <a id=c href=#>car</a><img src=x></li>",
                             {{reordered, spanish}}),
              "<li>el <a id=\"c\" href=\"#\">coche</a><img src=\"x\"> <i>rojo</i></li>");
}

// An image's alt text is a block of its own even where no words stand
// beside the image; a note's mark stays as it is where the sentence ends.
TEST(HtmlDocumentTest, AltTextsAreTranslatedAndNoteMarksKept) {
    const std::string html =
        R"(<figure><img src="c.png" alt="A cat"></figure><p>Cats sleep.<a href="#n1" role="doc-noteref">1</a></p>)";
    const std::string sentence = "Cats sleep.";
    EXPECT_EQ(
        translate_with(
            html,
            {{"A cat", aligned("A cat", {{"Un", "A"}, {"chat", "cat"}})},
             {sentence,
              aligned(sentence,
                      {{"Les", "Cats"}, {"chats", "Cats"}, {"dorment", "sleep"}, {".", "."}})}}),
        R"(<figure><img src="c.png" alt="Un chat"></figure><p>Les chats dorment.<a href="#n1" role="doc-noteref">1</a></p>)");
}

// XHTML comes back as XML: its declaration first, void elements closed, an
// element XML closed in its own tag empty (HTML would leave it open), no
// entity XML lacks, a CDATA section as the text it holds.
TEST(HtmlDocumentTest, XhtmlIsWrittenBackAsXml) {
    const std::string xhtml =
        "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
        "<p>One<br/>two <a id=\"x\"/>and&#160;three <![CDATA[a<b]]></p><div/><p>End <img "
        "src=\"i.png\"></img></p>"
        "</body></html>";
    const HtmlDocument document(xhtml, nllb::html::Syntax::xhtml);
    EXPECT_EQ(nllb::testing::render_identity(document),
              "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
              "<p>One<br/>two <a id=\"x\"></a>and&#160;three a&lt;b</p><div></div><p>End <img "
              "src=\"i.png\"/></p>"
              "</body></html>");
    EXPECT_THROW(HtmlDocument("<p>Open", nllb::html::Syntax::xhtml), HtmlError);
}

// A paragraph of 50,000 styled runs is one block, read and written in linear
// time with every word in place; a block of only objects, an empty element
// and invalid UTF-8 come back whole.
TEST(HtmlDocumentTest, LargeAndOddBlocksComeBackWhole) {
    const std::string many = "<p>" + repeat("<b>a</b> <i>b</i> ", 25000) + "</p>";
    const HtmlDocument document(many);
    ASSERT_EQ(document.blocks().size(), 1u);
    EXPECT_GE(document.blocks().front().runs.size(), 50000u);
    const std::string written = nllb::testing::render_identity(document);
    EXPECT_EQ(html_outline(written).text_bytes, html_outline(many).text_bytes);
    EXPECT_EQ(html_outline(written).counts, html_outline(many).counts);

    for (const std::string html : {"<p><img src=a><br><img src=b></p>", "<p><b></b></p>", "<p></p>",
                                   "<p>caf\xe9 <b>\xff</b> ok</p>", "<p>a<br><br>b</p>"}) {
        const std::string out = round_trip(html);
        EXPECT_EQ(html_outline(out).text_bytes, html_outline(html).text_bytes) << html << " -> " << out;
        EXPECT_EQ(html_outline(out).counts, html_outline(html).counts) << html << " -> " << out;
    }
}

// Inputs that made the parser take gigabytes or minutes: each is refused
// with its reason, without the parser ever seeing it.
TEST(HtmlDocumentTest, HostileMarkupIsRefusedWithItsReason) {
    const struct {
        const char* name;
        std::string html;
        const char* reason;
    } cases[] = {
        {"unclosed bold then stray paragraph ends", repeat("<b>", 30000) + repeat("</p>", 1000),
         "nested more than 512"},
        {"20,000 divs", repeat("<div>", 20000), "nested more than 512"},
        {"200,000 divs (1 MB)", repeat("<div>", 200000), "nested more than 512"},
        {"end tags a special element blocks", repeat("<span><div></span>", 2000),
         "nested more than 512"},
        {"forms closed around open divs", repeat("<form><div></form>", 2000),
         "nested more than 512"},
        {"misnested bold around blocks", repeat("<b><div></b>", 2000), "nested more than 512"},
        {"nested lists without end tags", repeat("<li><ul>", 2000), "nested more than 512"},
        {"divs after leaving SVG", "<svg>" + repeat("<div/>", 2000), "nested more than 512"},
        {"end tags hidden in an escaped script",
         repeat("<div><script><!--<script></script></div></script>-->", 2000),
         "nested more than 512"},
        {"formatting made again in every paragraph",
         numbered("<p><b id=", "></p>", 400) + repeat("<p>x</p>", 2000),
         "more than 100000 elements"},
    };
    for (const auto& c : cases) {
        try {
            HtmlDocument document(c.html);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const HtmlError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

// Text the parser decoded from entities goes back escaped unless HTML itself
// reads the element's content raw: an SVG or MathML style or script is not
// raw, and writing its "<" back unescaped would make live markup.
TEST(HtmlDocumentTest, EscapedTextStaysTextOutsideHtmlsRawTextElements) {
    const struct {
        const char* name;
        std::string html;
    } cases[] = {
        {"svg style", "<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg>"},
        {"math style",
         "<math><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></math>"},
        {"svg script",
         "<svg><script>&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;</script></svg>"},
        {"html style stays raw", "<style>p > b { color: red }</style><p>a</p>"},
        {"html script stays raw", "<script>if (a < b && c) go();</script>"},
        {"script escapes", "<script><!--<script></script>x--></script><p>a</p>"},
    };
    for (const auto& c : cases) {
        const std::string written = round_trip(c.html);
        EXPECT_EQ(written, c.html) << c.name;
        EXPECT_EQ(written.find("<img"), std::string::npos) << c.name;
        EXPECT_EQ(html_outline(written).lines, html_outline(c.html).lines) << c.name;
    }
}

// What the writer changes (names it cannot write, a script cut off inside
// its escapes, the end of plaintext) leaves the parser's tree as it was, and
// writing the written text again changes nothing.
TEST(HtmlDocumentTest, WritingKeepsTheTreeAndIsStable) {
    const char* cases[] = {
        "<div><script><!--<script>x",    "<p>a<plaintext>b</plaintext><p>c",
        "<svg><a\"b>x</a\"b><g/></svg>", "<math><a=b>x</math><p>y",
        "<div><a\"b><p>x</p></div>",     "<table>x<tr><td>y</table>",
        "<template><td>a</template>",    "<select><option>a<option>b</select>",
        "<xmp\v>&gt;</xmp>",             "<svg><b\v>x</svg><p>y",
    };
    for (const char* html : cases) {
        const std::string written = round_trip(html);
        EXPECT_EQ(html_outline(written).lines, html_outline(html).lines)
            << html << " -> " << written;
        EXPECT_EQ(round_trip(written), written) << html;
    }
}

// Trees HTML's tags cannot bring back: an HTML mglyph or malignmark in a
// MathML text element (the parser files it so when a table was open), a form
// the parser opened inside a form, a p the parser left inside SVG. Written
// as tags, each is read back as another element, and the raw text of a style
// inside it as markup; they are written as their content. An unquoted value
// is quoted with its angle brackets escaped, or a browser running scripts
// ends the noscript inside it.
TEST(HtmlDocumentTest, MarkupThatWouldReadBackDifferentlyIsWrittenInert) {
    const struct {
        const char* html;
        const char* written;
    } cases[] = {
        {"<body><noscript><i data-x=&lt;/noscript&gt;&lt;img&#32;src=x&#32;onerror=alert(1)&gt;>",
         "<body><noscript><i data-x=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></i>"
         "</noscript></body>"},
        {R"(<p><noscript><b title="</noscript><img src=x onerror=alert(1)>">)",
         R"(<p><noscript><b title="&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;"></b></noscript></p>)"},
        {"<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
         "<math><mtext><style><img src=x onerror=alert(1)></style><table></table></mtext></math>"},
        {"<math><mi><table><malignmark><style><img src=x onerror=alert(1)>",
         "<math><mi><style><img src=x onerror=alert(1)></style><table></table></mi></math>"},
        {"<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
         "<form><math><mtext><style></math><img src "
         "onerror=alert(1)></style></mtext></math></form>"},
        {"<form><div></form><form><input></form>", "<form><div><input></div></form>"},
        {R"(<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">)",
         R"(<svg><style><a id="&lt;/style&gt;&lt;img src=1 onerror=alert(1)&gt;"></a></style></svg>)"},
        {"<!DOCTYPE html PUBLIC 'a\"b'><p>x", "<!DOCTYPE html PUBLIC 'a\"b'><p>x</p>"},
        // Found by the fuzzer: in a browser running scripts, the end tag of a
        // noscript (of any namespace) written inside another ends the outer
        // one, and what follows it inside comes alive.
        {"<body><noscript><p><noscript>x</p><img src=x onerror=alert(1)>",
         "<body><noscript><p>x</p><img src=\"x\" onerror=\"alert(1)\"></noscript></body>"},
        {"<body><noscript><svg><noscript>x</svg><img src=x onerror=alert(1)>",
         "<body><noscript><svg>x</svg><img src=\"x\" onerror=\"alert(1)\"></noscript></body>"},
        {"<noscript><!--</noScript><img src=x onerror=alert(1)>--></noscript>",
         "<noscript><!--< /noScript><img src=x onerror=alert(1)>--></noscript>"},
    };
    for (const auto& c : cases) {
        const std::string written = round_trip(c.html);
        EXPECT_EQ(written, c.written) << c.html;
        EXPECT_FALSE(nllb::testing::noscript_ends_early(written)) << c.html;
        EXPECT_TRUE(nllb::testing::makes_only_kinds_of(html_outline(written), html_outline(c.html)))
            << c.html;
        EXPECT_EQ(html_outline(written).text_bytes, html_outline(c.html).text_bytes) << c.html;
        // What was written is the tree the parser reads back.
        EXPECT_EQ(round_trip(written), written) << c.html;
    }
}

// Where HTML's tags do bring the tree back, they are written as they stand:
// noscript, template (forms nest inside one), and the points where SVG and
// MathML hold HTML (foreignObject, desc, title, annotation-xml as HTML, MathML
// text elements) or each other.
TEST(HtmlDocumentTest, IntegrationPointsTemplatesAndNoscriptReadBackAsTheSameTree) {
    const char* cases[] = {
        "<p><noscript><p title=\"a<b\">x</p><style>s</style></noscript></p>",
        "<head><noscript><style>&lt;/noscript&gt;</style></noscript></head><p>y</p>",
        "<template><style></template><img src=x onerror=alert(1)></style></template>",
        "<form><template><form><input></form></template></form>",
        "<template><form><div><form>x</form></div></form></template>",
        "<svg><foreignObject><style>&lt;img&gt;</style><p>x<b>y</b></p></foreignObject></svg>",
        "<svg><desc><i>d</i></desc><title><style>t</style></title><style>&lt;b&gt;</style></svg>",
        "<math><annotation-xml encoding=\"text/html\"><style><img "
        "src=x></style></annotation-xml></math>",
        "<math><annotation-xml><svg><style>&lt;img&gt;</style></svg></annotation-xml></math>",
        "<math><mi><mglyph></mglyph><malignmark></malignmark><b>x</b><style>s</style></mi></math>",
        "<math><mtext><svg><desc><form><table><tr><td>c</td></tr></table></form></desc></svg></"
        "mtext></math>",
    };
    for (const char* html : cases) {
        const std::string written = round_trip(html);
        EXPECT_EQ(html_outline(written).lines, html_outline(html).lines)
            << html << " -> " << written;
        EXPECT_EQ(html_outline(written).text_bytes, html_outline(html).text_bytes) << html;
        EXPECT_FALSE(nllb::testing::noscript_ends_early(written)) << html;
        EXPECT_EQ(round_trip(written), written) << html;
    }
}

// Plaintext and a script cut off inside "<!--<script>" take everything after
// them as their text. What the parser moved after them (content it put before
// a table) still comes back, and none of it as the element's text.
TEST(HtmlDocumentTest, NothingIsLostAfterAnElementThatRunsToTheEnd) {
    const std::string cases[] = {
        "<table><caption>c</caption><v><script><!--<script>",
        "<table><caption>c</caption><b><plaintext>p</b>",
        "<div><script><!--<script>x",
        "<p>a<plaintext>b</plaintext><p>c",
        std::string("<svg></>\0", 9),  // a NUL in SVG
        // The parser puts a p inside SVG that, written, ends the SVG: the
        // text stays text, and the second writing changes nothing.
        std::string("<svg></p>\0", 10),
    };
    for (const std::string& html : cases) {
        const std::string written = round_trip(html);
        EXPECT_EQ(html_outline(written).text_bytes, html_outline(html).text_bytes)
            << html << " -> " << written;
        const std::string again = round_trip(written);
        EXPECT_EQ(html_outline(again).text_bytes, html_outline(html).text_bytes) << html;
        EXPECT_EQ(round_trip(again), again) << html;
    }
}

TEST(HtmlDocumentTest, CommentsLoseTheirDoubleDashesInOnePass) {
    EXPECT_EQ(round_trip("<!--a--b---c-->"), "<!--a- -b- - -c-->");
    // 200,000 dashes took minutes when each "--" was searched from the start.
    const std::string written = round_trip("<!--" + std::string(200000, '-') + "x-->");
    EXPECT_EQ(written.size(), 4 + 200000 + 199999 + 1 + 3);
    EXPECT_EQ(round_trip(written), written);
}

// The scan must never count fewer open elements than the parser holds (up to
// a small factor), or hostile nesting would reach the parser. The tree's
// depth stands for the parser's stack, which a form element's end leaves up
// to twice as shallow as the tree.
TEST(HtmlShapeTest, TheScanBoundsTheParsersNesting) {
    const std::string patterns[] = {
        "<b>",
        "<div>",
        "<span><div></span>",
        "<form><div></form>",
        "<b><div></b>",
        "<li><ul>",
        "<table><td>",
        "<svg><desc><svg><desc>",
        "<math><mi><math><mi>",
        "<select><div>",
        "<i><table><td></i></td></table>",
        "<div><script><!--<script></script></div></script>-->",
        "<p><b>x</p>",
        "<dl><dt>a<dd>b",
        "<a href=x>",
        "<div><style></div></style>",
        "<div><textarea></div></textarea>",
        "<div><!--</div>-->",
        "<font color=1>",
        "<svg><g/><div/>",
        "<div><title></div></title>",
        "<table><tr><td><table>",
        "<b><i><u><s><div></b>x",
    };
    for (const auto& pattern : patterns) {
        const std::string html = repeat(pattern, 300);
        const std::size_t bound = nllb::html::html_shape_bound(html, {1u << 30, 1u << 30}).depth;
        EXPECT_GE(2 * bound, html_outline(html).depth) << pattern;
    }
}

}  // namespace
