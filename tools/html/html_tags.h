// What the HTML path reads from an element's tag and attributes: which
// elements hold prose, which style the words inside a sentence, which stand
// in a sentence as objects, and which are written exactly as they came.
#pragma once

#include <gumbo.h>

#include <string_view>

namespace nllb::html {

// Elements whose content is code or preformatted, never prose to translate.
bool is_untranslated_element(const GumboElement& element);
// Elements whose text the parser reads without entities and the writer
// writes without escaping (HTML's raw text). Only HTML's own elements: an SVG
// or MathML style or script holds ordinary text, whose escaped "<" written
// raw would become live markup.
bool is_raw_text_element(const GumboElement& element);
bool is_void_element(const GumboElement& element);
// Elements that never hold content, so that HTML has no end tag for them.
bool is_void_tag(GumboTag tag);
// Start tags that end the SVG or MathML content they stand in (name in ASCII
// lower case): "font" only with a color, face or size attribute, which the
// caller says.
bool breaks_out_of_foreign_content(std::string_view name, bool font_presentation_attribute);
// translate="no" or the class "notranslate".
bool opts_out_of_translation(const GumboElement& element);

// An element's part in the sentence around it.
enum class FlowRole {
    container,   // holds blocks of its own (p, div, li, td, ...): sentences never cross it
    style,       // styles the words it holds (b, a, span, ...)
    verbatim,    // inline code or an inline element opting out: kept as it stands
    object,      // stands in the sentence, not text (img, input, an inline script, svg,
                 // a note's reference mark)
    line_break,  // br: ends a line, and the sentence with it
};
// The element's role judged by its own tag and attributes; an inline element
// that holds a container is a container itself (the caller decides that).
FlowRole own_flow_role(const GumboElement& element);

// Attribute values people read, translated as texts of their own: title, alt,
// placeholder, aria-label, and the value of a button-like input.
bool is_translated_attribute(const GumboElement& element, const GumboAttribute& attribute);

}  // namespace nllb::html
