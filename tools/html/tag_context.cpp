/*
 * Predicts how a parser will read a tag at the place where it is written. reads_back_alike tests
 * an element against the context of that place; if its tags are written, context_inside gives the
 * context for its children. Contexts are passed by value, so siblings go on with their parent's
 * context unchanged. The rules are set anew at each element, while form_open, in_template and
 * in_noscript, once set, hold for everything below.
 */
#include "html/tag_context.h"

#include "html/html_tags.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace nllb::html {
namespace {

// The rules followed here are the HTML standard's tree construction
// dispatcher and its rules for foreign content.

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Where HTML's rules hold, only these two names open another namespace.
GumboNamespaceEnum by_html_rules(std::string_view name) {
    if (name == "svg") return GUMBO_NAMESPACE_SVG;
    if (name == "math") return GUMBO_NAMESPACE_MATHML;
    return GUMBO_NAMESPACE_HTML;
}

// The attribute's presence is enough, whatever its value. The answer matters only for a font tag.
bool has_font_presentation(const GumboElement& element) {
    for (const char* name : {"color", "face", "size"})
        if (gumbo_get_attribute(&element.attributes, name)) return true;
    return false;
}

// With one of these encodings an annotation-xml takes HTML content. Case is ignored, but the whole
// value must match: "text/html; charset=utf-8" does not.
bool is_html_encoding(const GumboElement& element) {
    const GumboAttribute* encoding = gumbo_get_attribute(&element.attributes, "encoding");
    if (!encoding) return false;
    const std::string value = lowercase(encoding->value);
    return value == "text/html" || value == "application/xhtml+xml";
}

}  // namespace

// Rules out the tags a parser would drop or that would end something around them, then works out
// the namespace the name would get and compares it with the element's own. An HTML "a" directly in
// SVG passes the first tests but would be read as SVG, so the answer is false.
bool reads_back_alike(const TagContext& context, const GumboElement& element,
                      std::string_view name) {
    const bool html = element.tag_namespace == GUMBO_NAMESPACE_HTML;
    // A form in a template may stand inside an open form, since the parser ignores the open form
    // there.
    if (html && element.tag == GUMBO_TAG_FORM && context.form_open && !context.in_template)
        return false;
    const std::string lower = lowercase(name);
    // Tested by name in every namespace, because a browser looking for the end tag sees only
    // characters.
    if (context.in_noscript && lower == "noscript") return false;
    GumboNamespaceEnum read = GUMBO_NAMESPACE_HTML;
    switch (context.rules) {
        case TagContext::Rules::html: read = by_html_rules(lower); break;
        case TagContext::Rules::math_text:
            // These two names stay MathML inside mi, mo and the like, where any other name goes by
            // HTML's rules.
            read = lower == "mglyph" || lower == "malignmark" ? GUMBO_NAMESPACE_MATHML
                                                              : by_html_rules(lower);
            break;
        case TagContext::Rules::annotation_xml:
        case TagContext::Rules::svg:
        case TagContext::Rules::math:
            // Directly in math, svg would become a MathML element; annotation-xml is the
            // exception.
            if (context.rules == TagContext::Rules::annotation_xml && lower == "svg") {
                read = GUMBO_NAMESPACE_SVG;
                break;
            }
            // Such a tag closes the SVG or MathML around it: the element
            // would stand elsewhere.
            if (breaks_out_of_foreign_content(lower, has_font_presentation(element))) return false;
            read = context.rules == TagContext::Rules::svg ? GUMBO_NAMESPACE_SVG
                                                           : GUMBO_NAMESPACE_MATHML;
            break;
    }
    return read == element.tag_namespace;
}

TagContext context_inside(const TagContext& context, const GumboElement& element) {
    TagContext inside = context;
    // Describes the innermost element only, so it is cleared before the HTML case may set it
    // again.
    inside.raw_text = false;
    switch (element.tag_namespace) {
        case GUMBO_NAMESPACE_HTML:
            inside.rules = TagContext::Rules::html;
            // A form inside a template leaves the flag alone, as it does not block later forms.
            if (element.tag == GUMBO_TAG_FORM && !context.in_template) inside.form_open = true;
            if (element.tag == GUMBO_TAG_TEMPLATE) inside.in_template = true;
            inside.raw_text = is_raw_text_element(element);
            if (element.tag == GUMBO_TAG_NOSCRIPT) inside.in_noscript = true;
            break;
        case GUMBO_NAMESPACE_SVG:
            // Content of these three goes by HTML's rules again: a div reads back alike in
            // foreignObject but not directly in an SVG g.
            inside.rules = element.tag == GUMBO_TAG_FOREIGNOBJECT ||
                                   element.tag == GUMBO_TAG_DESC || element.tag == GUMBO_TAG_TITLE
                               ? TagContext::Rules::html
                               : TagContext::Rules::svg;
            break;
        case GUMBO_NAMESPACE_MATHML:
            switch (element.tag) {
                // MathML's text elements; others, such as mrow, keep MathML's rules for their
                // children.
                case GUMBO_TAG_MI:
                case GUMBO_TAG_MO:
                case GUMBO_TAG_MN:
                case GUMBO_TAG_MS:
                case GUMBO_TAG_MTEXT: inside.rules = TagContext::Rules::math_text; break;
                case GUMBO_TAG_ANNOTATION_XML:
                    inside.rules = is_html_encoding(element) ? TagContext::Rules::html
                                                             : TagContext::Rules::annotation_xml;
                    break;
                default: inside.rules = TagContext::Rules::math; break;
            }
            break;
    }
    return inside;
}

}  // namespace nllb::html
