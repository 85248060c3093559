// A Markdown file (CommonMark with GitHub's tables, strikethrough and task
// lists, as md4c reads them) as a document. Paragraphs, headings, list
// items, table cells and image alt texts are blocks; emphasis, strong
// emphasis and strikethrough are styles and a link a whole element; code
// spans, inline HTML, images, autolinks and hard line breaks are atoms (an
// image's alt text is a block of its own), and so is a link or emphasis
// with no words of its own (a badge: a link around an image). An HTML block whose lines carry
// no prefix (not in a list or a quote) goes through the HTML path
// (html/html_document.h), unless md4c would read its rendering as other
// blocks; any other stays as it came.
//
// The document is written back as its source with only each block's text
// replaced, a paragraph's translation on the line where it started: the
// line structure, list markers, indentation, code blocks, link targets,
// reference definitions and YAML front matter stay byte for byte. Content
// whose delimiters this reader cannot place (documents/markdown/
// markdown_inlines.h) stays untranslated.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document.h"
#include "documents/markdown/markdown_inlines.h"
#include "html/html_document.h"

namespace nllb::documents {

// Blocks (block quotes, lists) nested deeper than this, and spans
// (emphasis, links) deeper than kMaxStyleDepth, are refused.
inline constexpr std::size_t max_markdown_depth = 128;
// Larger files are refused: md4c counts offsets in 32 bits.
inline constexpr std::size_t max_markdown_bytes = std::size_t{64} << 20;

// Where the Markdown of a file starts: after a byte order mark and YAML
// front matter ("---" on the first line up to a line "---" or "..."), which
// are not Markdown and stay as they are.
std::size_t markdown_start(std::string_view bytes);

class MarkdownDocument : public Document {
public:
    // Throws FormatError for a file that is not Markdown text (NUL bytes),
    // nested too deep or too large. Invalid UTF-8 reads as U+FFFD.
    explicit MarkdownDocument(std::string_view bytes);
    ~MarkdownDocument() override;

    const std::vector<markup::Block>& blocks() const override { return blocks_; }
    std::string render(const std::vector<markup::Projection>& projections) const override;

    struct Reading;

private:
    // A source range written from a translation.
    struct Replacement {
        enum class Kind { text, alt, html } kind = Kind::text;
        std::size_t begin = 0, end = 0;
        std::size_t index = 0;  // into texts_, alts_ or html_
    };
    struct Alt {
        std::size_t block = 0;
    };
    struct Text {
        std::size_t block = 0;
        markdown::InlineText inlines;
    };
    struct Html {
        std::size_t first_block = 0;
        std::unique_ptr<html::HtmlDocument> document;
        std::string outline;  // the source's blocks, which the rendering must keep
    };

    void add_inlines(markdown::InlineText inlines);
    void add_html(std::size_t begin, std::size_t end);
    // Source bytes [begin, end) with the replacements inside them written
    // from their translations (but `skip`, whose own source is being written).
    void write_source(std::size_t begin, std::size_t end, const std::vector<markup::Projection>& projections,
                      std::string& out, const Replacement* skip = nullptr) const;
    void write_replacement(const Replacement& replacement, const std::vector<markup::Projection>& projections,
                           std::string& out) const;

    std::string source_;
    std::vector<markup::Block> blocks_;
    std::vector<Replacement> replacements_;  // by begin, an outer one before those inside it
    std::vector<Text> texts_;
    std::vector<Alt> alts_;
    std::vector<Html> html_;
};

}  // namespace nllb::documents
