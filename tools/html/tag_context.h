// Where the HTML writer stands, as a parser reading its output will see it:
// the rules a start tag written there goes by (HTML's, or SVG's or MathML's
// unless at an integration point), whether a form is open, and whether text
// written there is read as it stands. The parser's tree cannot always be
// written back as tags: a form inside a form, an HTML element inside SVG, or
// an HTML mglyph in a MathML text element is read back as something else
// (the second form's tags ignored, the element SVG's or MathML's), and the
// text of an HTML style inside it would turn into markup; a noscript inside a
// noscript ends the outer one early in a browser running scripts, which reads
// a noscript's content as text. The writer writes such an element's content
// without its tags.
#pragma once

#include <gumbo.h>

#include <string_view>

namespace nllb::html {

struct TagContext {
    enum class Rules { html, svg, math, math_text, annotation_xml };
    Rules rules = Rules::html;
    bool form_open = false;    // opened outside any template: another form's tags are ignored
    bool in_template = false;  // where forms nest
    bool raw_text = false;     // inside an HTML element whose text is read without markup
    // Inside an HTML noscript, which a browser running scripts reads as text
    // up to the first "</noscript": no element of that name is written in it.
    bool in_noscript = false;
};

// Whether the element, written as "<name ...>" where the context stands, is
// read back as an element of its own namespace in that place, by a browser
// running scripts too.
bool reads_back_alike(const TagContext& context, const GumboElement& element,
                      std::string_view name);

// The context inside the element once its start tag is written there.
TagContext context_inside(const TagContext& context, const GumboElement& element);

}  // namespace nllb::html
