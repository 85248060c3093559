/*
 * Answers questions about one element from its tag, namespace and attributes, keeping no state
 * between calls. own_flow_role gives the part an element plays in a sentence and leans on the
 * tests for note links and for opting out, while the other functions are plain lookups in fixed
 * sets of tags or names. Most tests go by gumbo's tag value; breaks_out_of_foreign_content goes by
 * the written name instead, and only some tests look at the namespace.
 */
#include "html/html_tags.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <string_view>

namespace nllb::html {
namespace {

// The five characters HTML counts as white space. std::isspace would add the vertical tab and
// follow the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for a negative char, which
    // any UTF-8 byte above 0x7F can be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Whether the space-separated list holds the name.
bool has_token(std::string_view classes, std::string_view name) {
    // Bounded by the class string times the name's length.
    for (std::size_t pos = classes.find(name); pos != std::string_view::npos;
         pos = classes.find(name, pos + 1)) {
        const std::size_t end = pos + name.size();
        // Both ends of a match must be a space or the edge of the list, else the search goes on
        // one character later. In "notranslate-x notranslate" the match at 0 fails on the "-"
        // after it and the one at 14 succeeds; "noteref" is not found in "doc-noteref".
        if ((pos == 0 || is_space(classes[pos - 1])) &&
            (end == classes.size() || is_space(classes[end])))
            return true;
    }
    return false;
}

// Class names are compared with their case, so "NoTranslate" does not count as "notranslate".
bool has_class(const GumboElement& element, std::string_view name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, "class");
    return attribute && has_token(attribute->value, name);
}

// A link that is a note's mark or leads back from the note ("1", "↩"),
// as e-books, ARIA and pandoc's classes mark them: it stands after a word with
// no space between, where no translated word could carry it.
bool is_note_link(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_A) return false;
    // Each attribute is checked against the whole token list, so role="noteref" marks a note as
    // well as epub:type="noteref" does.
    for (const char* attribute : {"epub:type", "role", "class"}) {
        const GumboAttribute* value = gumbo_get_attribute(&element.attributes, attribute);
        if (!value) continue;
        for (const std::string_view token :
             {"noteref", "doc-noteref", "doc-backlink", "footnote-ref", "footnote-back"})
            if (has_token(value->value, token)) return true;
    }
    return false;
}

}  // namespace

// Goes by the tag alone: an SVG style or script counts here too, unlike in is_raw_text_element.
bool is_untranslated_element(const GumboElement& element) {
    switch (element.tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_CODE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_KBD:
        case GUMBO_TAG_SAMP:
        case GUMBO_TAG_VAR: return true;
        default: return false;
    }
}

bool is_raw_text_element(const GumboElement& element) {
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
    // textarea is left out because the parser decodes entities in it, so its text must be escaped
    // again when written.
    switch (element.tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_PLAINTEXT: return true;
        default: return false;
    }
}

bool is_void_element(const GumboElement& element) { return is_void_tag(element.tag); }

// Takes a bare tag so that xhtml_source.cpp can ask about an XML node, for which no gumbo element
// exists yet.
bool is_void_tag(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BASEFONT:
        case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_WBR: return true;
        default: return false;
    }
}

// Names are compared exactly, so a name still in upper case would never match. A name missing from
// the list, such as "a", stays inside the SVG or MathML around it.
bool breaks_out_of_foreign_content(std::string_view name, bool font_presentation_attribute) {
    static constexpr std::string_view breakouts[] = {
        "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
        "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
        "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
        "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
        "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"};
    // font is not in the list: without one of its presentation attributes it is an ordinary
    // foreign element.
    if (name == "font") return font_presentation_attribute;
    return std::find(std::begin(breakouts), std::end(breakouts), name) != std::end(breakouts);
}

bool opts_out_of_translation(const GumboElement& element) {
    // Any value but "no" falls through to the class test, so translate="yes" does not cancel the
    // class "notranslate". The value's case is ignored.
    if (const GumboAttribute* a = gumbo_get_attribute(&element.attributes, "translate"))
        if (lower(a->value) == "no") return true;
    return has_class(element, "notranslate");
}

// The order of the tests decides. The namespace comes first, so an SVG "a" is an object and not a
// style; note links come next, before the switch would make them style. Thus an HTML link with
// class="footnote-ref" is an object, one with translate="no" is verbatim, and a plain one is
// style.
FlowRole own_flow_role(const GumboElement& element) {
    // SVG and MathML keep their own structure; inside a sentence they are
    // pictures and formulas.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return FlowRole::object;
    if (is_note_link(element)) return FlowRole::object;
    switch (element.tag) {
        case GUMBO_TAG_BR: return FlowRole::line_break;
        case GUMBO_TAG_A:
        case GUMBO_TAG_ABBR:
        case GUMBO_TAG_B:
        case GUMBO_TAG_BDI:
        case GUMBO_TAG_BDO:
        case GUMBO_TAG_BIG:
        case GUMBO_TAG_CITE:
        case GUMBO_TAG_DATA:
        case GUMBO_TAG_DEL:
        case GUMBO_TAG_DFN:
        case GUMBO_TAG_EM:
        case GUMBO_TAG_FONT:
        case GUMBO_TAG_I:
        case GUMBO_TAG_INS:
        case GUMBO_TAG_LABEL:
        case GUMBO_TAG_MARK:
        case GUMBO_TAG_NOBR:
        case GUMBO_TAG_Q:
        case GUMBO_TAG_S:
        case GUMBO_TAG_SMALL:
        case GUMBO_TAG_SPAN:
        case GUMBO_TAG_STRIKE:
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_SUB:
        case GUMBO_TAG_SUP:
        case GUMBO_TAG_TIME:
        case GUMBO_TAG_TT:
        case GUMBO_TAG_U:
            // Opting out changes the role of these inline tags only. A p with translate="no" still
            // comes back as a container, so a caller must ask opts_out_of_translation about
            // containers itself.
            return opts_out_of_translation(element) ? FlowRole::verbatim : FlowRole::style;
        // pre and xmp are untranslated as well but are blocks, so they fall to the default and end
        // the sentence around them.
        case GUMBO_TAG_CODE:
        case GUMBO_TAG_KBD:
        case GUMBO_TAG_SAMP:
        case GUMBO_TAG_VAR: return FlowRole::verbatim;
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_WBR:
        case GUMBO_TAG_VIDEO:
        case GUMBO_TAG_AUDIO:
        case GUMBO_TAG_CANVAS:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_MAP:
        case GUMBO_TAG_METER:
        case GUMBO_TAG_PROGRESS: return FlowRole::object;
        // Tags not listed, custom elements among them, end the sentence around them. A new inline
        // tag must be added above or it will split sentences.
        default: return FlowRole::container;
    }
}

bool is_translated_attribute(const GumboElement& element, const GumboAttribute& attribute) {
    // The four names below count on any element; value goes on to the checks of tag and type.
    const std::string name = lower(attribute.name);
    if (name == "title" || name == "alt" || name == "placeholder" || name == "aria-label")
        return true;
    if (name != "value" || element.tag != GUMBO_TAG_INPUT) return false;
    const GumboAttribute* type = gumbo_get_attribute(&element.attributes, "type");
    // An input without a type is a text field, and the empty kind matches none of the three.
    // type="SUBMIT" matches through lower().
    const std::string kind = type ? lower(type->value) : "";
    return kind == "button" || kind == "submit" || kind == "reset";
}

}  // namespace nllb::html
