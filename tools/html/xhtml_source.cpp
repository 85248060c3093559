#include "html/xhtml_source.h"

#include <gumbo.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "html/html_document.h"
#include "html/html_tags.h"

namespace nllb::html {
namespace {

// Every element costs at least one '<' and at most two (with a comment or a
// CDATA section, one): counted before parsing, so the XML parser's tree stays
// as small as the HTML parser's limit allows.
constexpr std::size_t max_xhtml_tags = 2 * max_html_elements;

struct Edit {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string replacement;
};

// Where the start tag that begins at name_offset (its name) ends: one past
// its '>', skipping quoted attribute values.
std::size_t start_tag_end(std::string_view text, std::size_t name_offset) {
    char quote = '\0';
    for (std::size_t i = name_offset; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = '\0';
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    throw HtmlError("the XHTML has a start tag without its end");
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

GumboTag tag_of(pugi::xml_node element) {
    const std::string_view name = element.name();
    return gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
}

// Elements whose content HTML reads as text up to their end tag, markup and
// all (raw text, and with entities decoded).
bool reads_content_as_text(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_TEXTAREA: return true;
        default: return false;
    }
}

bool holds_ignoring_case(std::string_view text, std::string_view part) {
    const auto found =
        std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    return found != text.end();
}

// XML may put elements, comments or the element's own end tag (in a CDATA
// section) inside a script or a style; HTML would read them as its text, or
// end it early, and the text written back would not be the XML it was.
void check_text_content(pugi::xml_node element) {
    const std::string name = element.name();
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_element)
            throw HtmlError("the XHTML's <" + name + "> holds elements, which HTML reads as text");
        const std::string_view value = child.value();
        if (holds_ignoring_case(value, "</" + name) ||
            (tag_of(element) == GUMBO_TAG_SCRIPT &&
             (child.type() == pugi::node_comment || holds_ignoring_case(value, "<!--"))))
            throw HtmlError("the XHTML's <" + name + "> holds text that HTML reads as markup");
    }
}

void edit_element(pugi::xml_node element, std::string_view text, std::vector<Edit>& edits) {
    const std::string_view name = element.name();
    if (name == "plaintext")
        throw HtmlError(
            "the XHTML holds a plaintext element, after which HTML reads everything as text");
    if (reads_content_as_text(tag_of(element))) check_text_content(element);
    const bool is_void = is_void_tag(tag_of(element));
    if (is_void && element.first_child())
        throw HtmlError("the XHTML's <" + std::string(name) +
                        "> holds content, which HTML cannot give it");
    if (element.first_child()) return;
    const std::ptrdiff_t offset = element.offset_debug();
    if (offset < 1 || static_cast<std::size_t>(offset) >= text.size())
        throw HtmlError("the XHTML's elements cannot be placed in its text");
    const std::size_t end = start_tag_end(text, static_cast<std::size_t>(offset));
    const bool self_closed = text[end - 2] == '/';
    if (is_void && !self_closed) {
        // "<br></br>": the end tag follows at once.
        const std::size_t end_tag = text.find('>', end);
        if (end_tag == std::string_view::npos)
            throw HtmlError("the XHTML has an end tag without its end");
        edits.push_back({end, end_tag + 1, {}});
    } else if (!is_void && self_closed) {
        edits.push_back({end - 2, end, "></" + std::string(name) + '>'});
    }
}

void edit_cdata(pugi::xml_node cdata, std::string_view text, std::vector<Edit>& edits) {
    // Where HTML reads raw text, the section stays as it is, its markers too.
    const GumboTag parent = tag_of(cdata.parent());
    if (reads_content_as_text(parent) && parent != GUMBO_TAG_TITLE && parent != GUMBO_TAG_TEXTAREA)
        return;
    const std::ptrdiff_t offset = cdata.offset_debug();
    const std::size_t length = std::strlen(cdata.value());
    constexpr std::string_view open = "<![CDATA[";
    if (offset < static_cast<std::ptrdiff_t>(open.size()) ||
        static_cast<std::size_t>(offset) + length + 3 > text.size())
        throw HtmlError("the XHTML's CDATA sections cannot be placed in its text");
    const auto begin = static_cast<std::size_t>(offset);
    edits.push_back({begin - open.size(), begin + length + 3, escaped(text.substr(begin, length))});
}

}  // namespace

XhtmlSource xhtml_for_html_parser(std::string_view xhtml) {
    if (xhtml.starts_with("\xFE\xFF") || xhtml.starts_with("\xFF\xFE"))
        throw HtmlError("the XHTML is UTF-16, not UTF-8");
    if (xhtml.find('\0') != std::string_view::npos) throw HtmlError("the XHTML holds a NUL byte");
    if (static_cast<std::size_t>(std::count(xhtml.begin(), xhtml.end(), '<')) > max_xhtml_tags)
        throw HtmlError("the XHTML holds more than " + std::to_string(max_xhtml_tags) + " tags");
    pugi::xml_document xml;
    // Parsed as it stands (no entity or line-end conversion), so that each
    // node's offset is its place in the text.
    const unsigned flags = pugi::parse_cdata | pugi::parse_comments | pugi::parse_declaration |
                           pugi::parse_doctype | pugi::parse_pi | pugi::parse_ws_pcdata;
    const pugi::xml_parse_result parsed =
        xml.load_buffer(xhtml.data(), xhtml.size(), flags, pugi::encoding_utf8);
    if (!parsed)
        throw HtmlError(std::string("the XHTML is not well-formed XML: ") + parsed.description() +
                        " at byte " + std::to_string(parsed.offset));

    std::vector<Edit> edits;
    std::size_t declaration_end = xhtml.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::size_t depth = 0;
    for (pugi::xml_node node = xml.first_child(); node;) {
        if (depth >= max_html_depth)
            throw HtmlError("the XHTML nests its elements more than " +
                            std::to_string(max_html_depth) + " deep");
        switch (node.type()) {
            case pugi::node_declaration:
                // Only where it is the first thing in the file does it stay out of the HTML.
                if (xhtml.substr(declaration_end).starts_with("<?xml") && declaration_end <= 3) {
                    const std::size_t end = xhtml.find("?>", declaration_end);
                    if (end != std::string_view::npos) declaration_end = end + 2;
                    // The line end after it too: HTML drops white space before the DOCTYPE.
                    while (declaration_end < xhtml.size() &&
                           std::strchr(" \t\r\n", xhtml[declaration_end]) != nullptr)
                        ++declaration_end;
                }
                break;
            case pugi::node_doctype:
                if (std::strchr(node.value(), '['))
                    throw HtmlError("the XHTML's DOCTYPE declares entities of its own");
                break;
            case pugi::node_element: edit_element(node, xhtml, edits); break;
            case pugi::node_cdata: edit_cdata(node, xhtml, edits); break;
            // HTML reads "<?...>" as a comment ending at the first '>', and a
            // comment as ending at "--!>" or at once after "<!--" with '>'.
            case pugi::node_pi:
                if (std::strchr(node.name(), '>') || std::strchr(node.value(), '>'))
                    throw HtmlError(
                        "the XHTML holds a processing instruction with a '>', which HTML ends "
                        "there");
                break;
            case pugi::node_comment: {
                const std::string_view comment = node.value();
                if (comment.find("--!>") != std::string_view::npos || comment.starts_with('>') ||
                    comment.starts_with("->"))
                    throw HtmlError("the XHTML holds a comment HTML would end elsewhere");
                break;
            }
            default: break;
        }
        // The next node in document order, without recursion.
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        while (!node.next_sibling()) {
            if (depth == 0) break;
            node = node.parent();
            --depth;
        }
        node = node.next_sibling();
    }

    XhtmlSource source;
    source.declaration = std::string(xhtml.substr(0, declaration_end));
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::size_t at = declaration_end;
    source.html.reserve(xhtml.size() - at + edits.size() * 8);
    for (const Edit& edit : edits) {
        if (edit.begin < at) throw HtmlError("the XHTML's markup overlaps itself");
        source.html.append(xhtml.substr(at, edit.begin - at));
        source.html += edit.replacement;
        at = edit.end;
    }
    source.html.append(xhtml.substr(at));
    return source;
}

}  // namespace nllb::html
