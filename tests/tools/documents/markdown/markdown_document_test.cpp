#include "documents/markdown/markdown_document.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "documents/formats.h"
#include "html/identity_translation.h"
#include "markdown_outline.h"

namespace nllb::documents {
namespace {

std::vector<markup::Projection> identity(const Document& document) {
    std::vector<markup::Projection> projections;
    for (const markup::Block& block : document.blocks())
        projections.push_back(markup::project(block, testing::identity_translation(block)));
    return projections;
}

std::string render_identity(const Document& document) { return document.render(identity(document)); }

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
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t end = std::min(text.find(' ', i), text.size());
            if (end > i) words.push_back(text.substr(i, end - i));
            i = end + 1;
        }
        markup::Translation translation;
        for (auto word = words.rbegin(); word != words.rend(); ++word)
            translation.text += (translation.text.empty() ? "" : " ") + *word;
        projections.push_back(markup::project(block, translation));
    }
    return document.render(projections);
}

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
    EXPECT_EQ(plain_texts(document),
              (std::vector<std::string>{"A title with ",
                                        "Some bold and italic and gone words, a link and  and html and  and a ref and "
                                        "short here.",
                                        "an image", "item one", "nested strong item", "first", "second", "Head",
                                        "Other", "cell", "two"}));
    EXPECT_EQ(render_identity(document), markdown);
}

}  // namespace
}  // namespace nllb::documents
