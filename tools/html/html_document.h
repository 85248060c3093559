// An HTML text taken apart for translation: the texts to translate are
// gathered from the parsed document, and the document is written back with
// their translations in place and every tag, attribute and untranslated text
// as it came (entities included).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

struct GumboInternalOutput;
struct GumboInternalNode;

namespace nllb::html {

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

class HtmlDocument {
public:
    // Parses html as a browser would (gumbo): malformed markup is repaired, so
    // what render() writes is well formed. Throws HtmlError.
    explicit HtmlDocument(std::string_view html);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // The texts to translate, in document order: each run of text between
    // tags, entities decoded and the white space around it left out. Text in
    // script, style, code, pre, textarea, an element with translate="no" or
    // class "notranslate", and in the head outside the title, is not listed.
    const std::vector<std::string>& texts() const { return texts_; }

    // The document with texts()[i] replaced by translations[i] (one for each).
    // A fragment comes back as a fragment: the html, head and body elements the
    // parser added are not written.
    std::string render(const std::vector<std::string>& translations) const;

private:
    struct Unit {
        const GumboInternalNode* node;
        std::string leading;   // white space kept around the translation
        std::string trailing;
    };

    void collect(const GumboInternalNode* node, bool translatable);
    // What render writes into, and whether it has written text that reads to
    // the end of the input (plaintext, a script cut off in its escapes), after
    // which nothing more is written.
    // An element whose content runs to the end of the input (plaintext, or a
    // script cut off inside "<!--<script>") takes everything written after it
    // as its own text, so it is held back and written last. Where only end
    // tags followed it, it goes back in its place; where the parser had moved
    // other nodes after it (foster parenting around tables), after them.
    struct Output {
        const std::vector<std::string>& translations;
        std::string text;
        std::size_t nodes_written = 0;  // start tags, texts, comments: all but end tags
        std::string held;               // the held element's start tag and text
        std::size_t held_at = 0;
        std::size_t nodes_written_when_held = 0;
    };

    void write(const GumboInternalNode* node, Output& output) const;
    void write_element(const GumboInternalNode* node, Output& output) const;
    void write_raw_texts(const GumboInternalNode* node, std::string& out) const;
    void write_text(const GumboInternalNode* node, Output& output) const;

    // Every block gumbo holds, freed here: gumbo's own release of the tree
    // recurses once per level, which hostile nesting would overflow.
    struct Allocations {
        std::unordered_set<void*> live;
    };

    std::string source_;
    Allocations allocations_;
    GumboInternalOutput* output_ = nullptr;
    std::vector<std::string> texts_;
    std::vector<Unit> units_;
    std::unordered_map<const GumboInternalNode*, std::size_t> unit_of_node_;
};

}  // namespace nllb::html
