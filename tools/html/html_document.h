// An HTML text taken apart for translation: its prose is read as blocks of
// styled text (html/html_flows.h), and the document is written back with each
// block's projected translation in place and every other tag, attribute and
// untranslated text as it came (entities included).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "html/tag_context.h"
#include "markup/markup_projection.h"

struct GumboInternalOutput;
struct GumboInternalNode;

namespace nllb::html {

struct FlowCollection;

// HTML the document cannot take (nested too deep, too many elements); the
// message says why.
class HtmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Elements nested deeper than this are refused: the parser's work grows with
// the square of the nesting, and the walks over the tree recurse once per level.
inline constexpr std::size_t max_html_depth = 512;
// HTML that makes more elements than this is refused before it is parsed: a
// large real page makes tens of thousands, and each costs the parser memory.
inline constexpr std::size_t max_html_elements = 100000;

// What the text is: HTML, or XHTML (an e-book's chapter), which is read
// through html/xhtml_source.h and written back as XML: void elements closed
// with "/>", no entity XML lacks, every attribute with a value.
enum class Syntax { html, xhtml };

class HtmlDocument {
public:
    // Parses html as a browser would (gumbo): malformed markup is repaired, so
    // what render() writes is well formed. Throws HtmlError.
    explicit HtmlDocument(std::string_view html, Syntax syntax = Syntax::html);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // What to translate, in document order: each line of text between
    // block-level elements and line breaks, with its inline elements (styles),
    // objects (images, inline scripts, comments) and verbatim spans (inline
    // code, translate="no"), and each translated attribute value (title, alt,
    // placeholder, aria-label, a button's value) as a block of one run.
    // Entities are decoded and white space collapsed, as a browser shows them.
    // Nothing in script, style, pre, code, textarea, an element opting out of
    // translation, or the head outside its title is listed.
    const std::vector<markup::Block>& blocks() const;

    // The document with each block written from projections[i] (one for
    // each): its pieces in their styles, each style element written once per
    // run of pieces with its attributes, a whole element (a link, anything
    // with an id) never twice, verbatim spans and objects as they came. A
    // fragment comes back as a fragment: the html, head and body elements the
    // parser added are not written.
    std::string render(const std::vector<markup::Projection>& projections) const;

private:
    // What render writes into, and whether it has written text that reads to
    // the end of the input (plaintext, a script cut off in its escapes), after
    // which nothing more is written.
    // An element whose content runs to the end of the input (plaintext, or a
    // script cut off inside "<!--<script>") takes everything written after it
    // as its own text, so it is held back and written last. Where only end
    // tags followed it, it goes back in its place; where the parser had moved
    // other nodes after it (foster parenting around tables), after them.
    struct Output {
        const std::vector<markup::Projection>& projections;
        std::unordered_map<const void*, std::string> attribute_values;  // by GumboAttribute
        std::string text;
        std::size_t nodes_written = 0;  // start tags, texts, comments: all but end tags
        std::string held;               // the held element's start tag and text
        std::size_t held_at = 0;
        std::size_t nodes_written_when_held = 0;
        TagContext context;  // where the next tag is written (HTML only)
    };

    void write(const GumboInternalNode* node, Output& output) const;
    void write_element(const GumboInternalNode* node, Output& output) const;
    void write_raw_texts(const GumboInternalNode* node, std::string& out) const;
    void write_text(const GumboInternalNode* node, Output& output) const;
    void write_children(const GumboInternalNode* node, Output& output) const;
    void write_flow(std::size_t flow, Output& output) const;
    class FlowWriter;

    // Every block gumbo holds, freed here: gumbo's own release of the tree
    // recurses once per level, which hostile nesting would overflow.
    struct Allocations {
        std::unordered_set<void*> live;
    };

    std::string source_;
    bool xml_ = false;
    std::string declaration_;  // XHTML's, written before everything
    Allocations allocations_;
    GumboInternalOutput* output_ = nullptr;
    std::unique_ptr<FlowCollection> flows_;
};

}  // namespace nllb::html
