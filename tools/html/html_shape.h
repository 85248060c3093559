// How deep an HTML text can nest its elements and how many it can make, found
// by one pass over its tags before the parser sees it: the parser's work
// grows with the square of the nesting (every tag checks the stack of open
// elements), so hostile markup must be refused before parsing, not measured
// after.
#pragma once

#include <cstddef>
#include <string_view>

namespace nllb::html {

struct HtmlShape {
    std::size_t depth = 0;     // elements open at once
    std::size_t elements = 0;  // elements made
};

// Upper bounds, up to a small factor, on the number of elements the HTML
// parser holds open at once for html and on the number it makes (formatting
// elements left open are made again in every later paragraph, so a short
// text can make millions). The scan follows the tokenizer exactly (comments,
// raw text, script escapes, CDATA in SVG and MathML) and the tree builder's
// rules that open and close elements, erring towards more elements wherever
// it simplifies. It stops as soon as either figure passes stop_above's, so
// its work is linear in html's size for a fixed stop_above.
HtmlShape html_shape_bound(std::string_view html, const HtmlShape& stop_above);

// Where the text of an HTML script element that starts at `from` ends: at
// its "</script" (end), unless that stands between "<!--" and "<script",
// where the tokenizer's escaped states keep it text. A text that runs to the
// end of html and stops there in the doubly escaped state (ends_escaped)
// would swallow the end tag a writer puts after it.
struct ScriptText {
    std::size_t end;
    bool ends_escaped;
};
ScriptText read_script_text(std::string_view html, std::size_t from);

}  // namespace nllb::html
