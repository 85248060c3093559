/*
 * Reads Markdown strings with MarkdownDocument, puts made-up translations in place of its blocks
 * and checks what is written back. In the tests that write, blocks() gives the translatable texts,
 * markup::project lays a Translation over each one, and render takes the projections in the order
 * of blocks(). No model is involved: the translations repeat the block's own words, reverse them,
 * or are spelled out by hand with or without an alignment. Results are judged by exact bytes, by
 * the plain texts of a second reading, or by md4c's outline of the block structure where the
 * wording may differ.
 */
#include "documents/markdown/markdown_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/formats.h"
#include "html/identity_translation.h"
#include "markdown_outline.h"

namespace nllb::documents {
namespace {

// Gives one projection for each block, in the order of blocks(), so that the result can go
// straight to render().
std::vector<markup::Projection> identity(const Document& document) {
    std::vector<markup::Projection> projections;
    for (const markup::Block& block : document.blocks())
        projections.push_back(markup::project(block, testing::identity_translation(block)));
    return projections;
}

std::string render_identity(const Document& document) { return document.render(identity(document)); }

// Takes the blocks' words without their delimiters, so a test can tell which parts of the source
// are offered for translation and which are not.
std::vector<std::string> plain_texts(const Document& document) {
    std::vector<std::string> texts;
    for (const markup::Block& block : document.blocks()) texts.push_back(markup::plain_text(block));
    return texts;
}

// Each block "translated" as its words in reverse order with no alignment:
// the projection falls back, atoms go to the ends of sentences.
std::string render_reversed(const Document& document) {
    std::vector<markup::Projection> projections;
    for (const markup::Block& block : document.blocks()) {
        const std::string text = markup::plain_text(block);
        std::vector<std::string> words;
        // Splits at spaces and drops empty words. In "a  b" the first pass takes "a" and goes on
        // at 2, the second finds the space at 2 itself and adds nothing, and the third finds no
        // space, so min() turns npos into the text's size and "b" ends the loop.
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t end = std::min(text.find(' ', i), text.size());
            if (end > i) words.push_back(text.substr(i, end - i));
            i = end + 1;
        }
        // The alignment stays empty on purpose: that is what sends the projection into its
        // fallback.
        markup::Translation translation;
        for (auto word = words.rbegin(); word != words.rend(); ++word)
            translation.text += (translation.text.empty() ? "" : " ") + *word;
        projections.push_back(markup::project(block, translation));
    }
    return document.render(projections);
}

// No block here runs over a line end. Blocks that do are held to their outline and texts in
// TranslationsKeepTheBlockStructure, not to their bytes.
TEST(MarkdownDocument, SingleLineBlocksComeBackByteForByteWhenEachWordStays) {
    const std::string markdown =
        "# A *title* with `code`\n\n"
        "Some **bold** and _italic_ and ~~gone~~ words, a [link](http://example.com \"Title\") and "
        "![an image](img.png) and <b>html</b> and <http://auto.link> and a [ref][r] and [short] here.\n\n"
        "> - item one\n>   - nested __strong__ item\n\n"
        "1. first\n2. second\n\n"
        "| Head | Other |\n|------|------:|\n| cell | *two* |\n\n"
        "```\nnot *translated*\n```\n\n"
        "    indented code\n\n"
        "[r]: http://example.com/r\n[short]: /s\n";
    const MarkdownDocument document(markdown);
    // Code spans, images and autolinks leave no text, which is why the first text ends in a space
    // and the second has two spaces in a row twice. An image's alt text is a block of its own
    // after its paragraph. Code blocks and link definitions give no block.
    EXPECT_EQ(plain_texts(document),
              (std::vector<std::string>{"A title with ",
                                        "Some bold and italic and gone words, a link and  and html and  and a ref and "
                                        "short here.",
                                        "an image", "item one", "nested strong item", "first", "second", "Head",
                                        "Other", "cell", "two"}));
    // Holds only if the source's own spelling is written back, such as _ or * for emphasis and the
    // reference form of a link, and not one normal form for all.
    EXPECT_EQ(render_identity(document), markdown);
}

// Documents whose block structure every rendering must keep.
const std::vector<std::string> structured = {
    "A paragraph over\nthree lines with *emphasis\nacross* them\nand a [link\ntext](x.html).\n\nNext one.\n",
    "> A quote over\n> two lines.\n>\n> - a list in it\n>   continued\n> - second\n",
    "- tight item\n  on two lines\n- item with a nested list\n  - nested one\n  - nested two\n- last\n",
    "1. loose item\n\n   second paragraph of it\n\n2. another  \n   with a hard break\n",
    "Setext heading\nover two lines\n==============\n\nAnother\n---\n",
    "A line with a hard break\\\nand a backslash one  \nand spaces.\n",
    "Escapes: \\*not emphasis\\*, 1\\. and \\# and a pipe \\| here.\n",
    "Text with `code\nover lines` and <span\nclass=\"x\">html</span> and &amp; &copy; &#123; &unknown; too.\n",
    "| a | b |\n|---|---|\n| `x` | [l](u) |\n| \\| pipe | ![alt *t*](i.png) |\n",
    "* star item\n+ plus item\n\n    indented code\n\n~~~ python\nfenced = 1\n~~~\n",
    "Image ![alt\ntext](a.png \"t\") and [![badge](b.svg)](https://ci) and ![](empty.png) end.\n",
    "<div>\nAn HTML block with <b>bold</b>\n</div>\n\nAfter it.\n",
    "- [ ] a task\n- [x] done task\n",
    "Trailing heading # not closed\n\n## Closed heading ##\n",
    "\xEF\xBB\xBF# After a byte order mark\r\n\r\nWith CRLF\r\nline endings.\r\n",
    // Found by the fuzzer: a code span over lines before a table's delimiter
    // row, inline HTML that would start an HTML block at a line start, a
    // text that would start a list after a hard break, an HTML block that
    // the HTML path would close on its first line.
    "#4:\n  `r\n|---|---|\n| `\n",
    "\f<p>t\n",
    "m\\\nx<p>\n",
    "a\\\n\\- b\n",
    "<u>\v\n",
    // Found by the fuzzer: a tab after a heading's "#"s, which md4c reads as
    // the heading's first character (and the same after other markers).
    "#\tHello\n",
    "##\t\tHello\n-\titem\n1.\tnumbered\n>\tquoted\n\n#\t\n",
};

// Each text is written with its words in place and with its words reversed. Both must keep md4c's
// outline, but only the first can also be asked to read back as the same texts.
TEST(MarkdownDocument, TranslationsKeepTheBlockStructure) {
    for (const std::string& markdown : structured) {
        const MarkdownDocument document(markdown);
        // Without a block, render would have nothing to replace and the checks below would say
        // nothing about translation.
        EXPECT_FALSE(document.blocks().empty()) << markdown;
        const std::string outline = testing::markdown_outline(markdown);
        const std::string same = render_identity(document);
        EXPECT_EQ(testing::markdown_outline(same), outline) << markdown << "\n->\n" << same;
        EXPECT_EQ(plain_texts(MarkdownDocument(same)), plain_texts(document)) << markdown << "\n->\n" << same;
        const std::string reversed = render_reversed(document);
        EXPECT_EQ(testing::markdown_outline(reversed), outline) << markdown << "\n->\n" << reversed;
    }
}

// The translation moves "now" from the end to before the guide, so the delimiters have to follow
// their words and not their old positions. The __ and the [s] reference must come back in the form
// the source used, and the definition below stays untouched.
TEST(MarkdownDocument, StylesAndLinksFollowTheAlignedWordsWithTheirSourceDelimiters) {
    const MarkdownDocument document("- Read __the guide__ at [our site][s] now\n\n[s]: https://example.com\n");
    ASSERT_EQ(plain_texts(document), std::vector<std::string>{"Read the guide at our site now"});
    markup::Translation translation;
    translation.text = "Lisez maintenant le guide sur notre site";
    //                  0     6         16 19    25  29    35
    translation.alignment = {{{0, 5}, {0, 4}},   {{6, 15}, {31, 34}}, {{16, 18}, {5, 8}}, {{19, 24}, {9, 14}},
                             {{25, 28}, {15, 17}}, {{29, 34}, {18, 21}}, {{35, 39}, {22, 26}}};
    EXPECT_EQ(document.render({markup::project(document.blocks()[0], translation)}),
              "- Lisez maintenant __le guide__ sur [notre site][s]\n\n[s]: https://example.com\n");
}

// The front matter holds text that would read as emphasis and as a list item, so a reader that
// took it for Markdown would give more blocks than the one heading.
TEST(MarkdownDocument, FrontMatterAndCodeStayAsTheyCame) {
    const std::string markdown =
        "---\ntitle: Not *Markdown*\n- a: b\n---\n# Title\n\n```sh\necho *x*\n```\n\n    # indented\n";
    const MarkdownDocument document(markdown);
    EXPECT_EQ(plain_texts(document), std::vector<std::string>{"Title"});
    markup::Translation translation;
    translation.text = "Titre";
    EXPECT_EQ(document.render({markup::project(document.blocks()[0], translation)}),
              "---\ntitle: Not *Markdown*\n- a: b\n---\n# Titre\n\n```sh\necho *x*\n```\n\n    # indented\n");
    // Not closed: the dashes are a thematic break and what follows is Markdown.
    EXPECT_EQ(plain_texts(MarkdownDocument("---\ntitle\n")), std::vector<std::string>{"title"});
}

// A translation full of characters that mean something in Markdown.
TEST(MarkdownDocument, TranslatedTextIsEscapedSoThatItReadsBackAsWritten) {
    const std::vector<std::string> texts = {
        "1. *not* a list # or _heading_ [link](x) `code` <b> &amp; | ~~del~~ \\ !",
        "- not an item", "+ nor this", "=== not an underline", "2) nor a number", "# not a heading #",
        "    not code", "> not a quote"};
    // The four places are a paragraph, table cells, a heading and a list item in a quote.
    // Characters such as |, # or a leading dash can mean something different in each.
    for (const std::string& markdown : {std::string("Some text\n"), std::string("| a |\n|---|\n| cell |\n"),
                                        std::string("## Heading\n"), std::string("> - quoted item\n")}) {
        const MarkdownDocument document(markdown);
        for (const std::string& text : texts) {
            std::vector<markup::Projection> projections;
            // Every block gets the same text. The table has two, its head cell and its body cell.
            for (const markup::Block& block : document.blocks()) {
                markup::Translation translation;
                translation.text = text;
                projections.push_back(markup::project(block, translation));
            }
            const std::string written = document.render(projections);
            EXPECT_EQ(testing::markdown_outline(written), testing::markdown_outline(markdown)) << written;
            const MarkdownDocument again(written);
            std::string expected = text;
            // Spaces at the start of a paragraph are not part of its text in Markdown, so "    not
            // code" has to read back as "not code" and must not become an indented code block.
            if (expected.starts_with("    ")) expected.erase(0, 4);
            EXPECT_EQ(plain_texts(again).back(), expected) << written;
        }
    }
}

// The source block is a quote, so a written break must also repeat the "> " at the start of the
// new line.
TEST(MarkdownDocument, AHardBreakIsWrittenOnlyBetweenWords) {
    const MarkdownDocument document("> one  \n> two\n");
    ASSERT_EQ(document.blocks().size(), 1u);
    ASSERT_EQ(document.blocks()[0].atoms.size(), 1u);
    markup::Translation translation;
    translation.text = "un deux";
    // A pair holds a range of the translation and then one of the source, with the end left out:
    // "un" is {0, 2} for "one" at {0, 3}, and "deux" is {3, 7} for "two" at {4, 7}. The break
    // stands between the two source words, so it lands between these.
    translation.alignment = {{{0, 2}, {0, 3}}, {{3, 7}, {4, 7}}};
    EXPECT_EQ(document.render({markup::project(document.blocks()[0], translation)}), "> un  \n> deux\n");
    translation.alignment.clear();  // the break goes to the end of the sentence, and is dropped there
    EXPECT_EQ(document.render({markup::project(document.blocks()[0], translation)}), "> un deux\n");
}

// The first paragraph is missing from blocks(), so index 0 is already "Next." and the link
// paragraph must come back as it was.
TEST(MarkdownDocument, ContentWhoseDelimitersCannotBePlacedStaysUntranslated) {
    // An image with no alt text inside a link, before the link's end.
    const std::string markdown = "A [link ![](i.png)](u) here.\n\nNext.\n";
    const MarkdownDocument document(markdown);
    EXPECT_EQ(plain_texts(document), std::vector<std::string>{"Next."});
    markup::Translation translation;
    translation.text = "Suivant.";
    EXPECT_EQ(document.render({markup::project(document.blocks()[0], translation)}),
              "A [link ![](i.png)](u) here.\n\nSuivant.\n");
}

TEST(MarkdownDocument, BadInputIsRefusedOrReadSafely) {
    // The explicit length carries the NUL into the string; converting the bare literal would stop
    // after "text". Ten counts the nine characters and the literal's own terminator.
    EXPECT_THROW(MarkdownDocument(std::string("text\0more", 10)), FormatError);
    EXPECT_THROW(MarkdownDocument(std::string(200000, '>') + "deep"), FormatError);
    std::string nested_emphasis = "a";
    // Each turn wraps the text once more: "a", then "*x a y*", then "*x *x a y* y*", up to 100
    // levels of emphasis.
    for (int i = 0; i < 100; ++i) nested_emphasis = "*x " + nested_emphasis + " y*";
    // The braces matter: with parentheres around a lone name this statement would declare a
    // variable called nested_emphasis.
    EXPECT_THROW(MarkdownDocument{nested_emphasis}, FormatError);
    EXPECT_TRUE(MarkdownDocument("").blocks().empty());
    // Invalid UTF-8 reads as U+FFFD and the source bytes outside the
    // translation stay.
    const MarkdownDocument invalid("# \xC3\x28 bad \xFF\n\n`\xFF`\n");
    // 0xC3 opens a two-byte sequence that 0x28 cannot continue, so it becomes U+FFFD (EF BF BD)
    // and the "(" survives. The 0xFF in the code span is in no block and keeps its byte below.
    EXPECT_EQ(plain_texts(invalid), std::vector<std::string>{"\xEF\xBF\xBD( bad \xEF\xBF\xBD"});
    EXPECT_EQ(render_identity(invalid), "# \xEF\xBF\xBD( bad \xEF\xBF\xBD\n\n`\xFF`\n");
}

// The inputs md4c and the reader find hardest, large: each is read and
// written back (a quadratic step would not finish).
TEST(MarkdownDocument, HostileInputsAreReadInLinearTime) {
    auto repeat = [](const std::string& text, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += text;
        return out;
    };
    const std::size_t n = 100000;
    const std::vector<std::string> inputs = {
        repeat("*a", n),        repeat("_a _b ", n),     repeat("[a](", n),   repeat("[", n) + "a",
        repeat("`", n) + "a",   repeat("~~a ", n),       repeat("word ", n),  repeat("![a](b) ", n),
        repeat("a  \n", n),     repeat("| x |\n", n),    repeat("> a\n", n), repeat("- a\n", n),
        repeat("&amp;", n),     repeat("\\*", n),       repeat("<a ", n),    repeat("**a** ", n) + "\n"};
    for (const std::string& input : inputs) {
        // A refusal by FormatError passes too. An accepted input must keep its outline even with
        // its words reversed.
        try {
            const MarkdownDocument document(input);
            const std::string written = render_reversed(document);
            // The message shows the first 20 bytes, as the inputs run to hundreds of thousands.
            EXPECT_EQ(testing::markdown_outline(written), testing::markdown_outline(input)) << input.substr(0, 20);
        } catch (const FormatError&) {
        }
    }
}

}  // namespace
}  // namespace nllb::documents
