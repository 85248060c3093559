// The element structure of an HTML text as the server's parser (gumbo) builds
// it: one line per element, its depth, namespace and tag. Two texts with the
// same outline have the same elements in the same places, whatever their
// texts and attributes. An HTML element of an unknown name counts as a span:
// the document writes one whose name cannot be written as a span, which the
// parser builds alike.
#pragma once

#include <gumbo.h>

#include "html/html_tags.h"

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nllb::testing {

struct HtmlOutline {
    std::string lines;
    // The lines without the inline elements that style words (b, a, span,
    // ...), which a translation places anew, their contents one level up.
    std::string unstyled_lines;
    std::size_t depth = 0;                      // of the deepest element
    std::map<std::string, std::size_t> counts;  // elements by "namespace tag"
    std::map<char, std::size_t> text_bytes;     // of every text, white space aside
};

inline HtmlOutline html_outline(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    HtmlOutline outline;
    struct Visit {
        const GumboNode* node;
        std::size_t depth;
        std::size_t unstyled_depth;
    };
    std::vector<Visit> stack{{output->document, 0, 0}};
    while (!stack.empty()) {
        auto [node, depth, unstyled_depth] = stack.back();
        stack.pop_back();
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            children = &node->v.element.children;
            outline.depth = std::max(outline.depth, depth);
            const GumboElement& element = node->v.element;
            const bool unknown_html =
                element.tag == GUMBO_TAG_UNKNOWN && element.tag_namespace == GUMBO_NAMESPACE_HTML;
            const std::string kind = std::to_string(element.tag_namespace) + ' ' +
                                     std::to_string(unknown_html ? GUMBO_TAG_SPAN : element.tag);
            outline.lines += std::to_string(depth) + ' ' + kind + '\n';
            ++outline.counts[kind];
            if (html::own_flow_role(element) != html::FlowRole::style) {
                outline.unstyled_lines += std::to_string(unstyled_depth) + ' ' + kind + '\n';
                ++unstyled_depth;
            }
        }
        // The parser files a NUL in SVG or MathML, read as U+FFFD, as white
        // space; written back, the U+FFFD is text.
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
            node->type == GUMBO_NODE_WHITESPACE)
            for (const char* c = node->v.text.text; *c; ++c)
                if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r' && *c != '\f')
                    ++outline.text_bytes[*c];
        if (children)
            for (unsigned i = children->length; i-- > 0;)
                stack.push_back(
                    {static_cast<const GumboNode*>(children->data[i]), depth + 1, unstyled_depth});
    }
    gumbo_destroy_output(&options, output);
    return outline;
}

// Whether every element kind (namespace and tag) the written text makes was
// in the source too: text or attribute values turned into markup make new
// ones, where the writer only ever writes the source's elements (some
// several times, some without their tags).
inline bool makes_only_kinds_of(const HtmlOutline& written, const HtmlOutline& source) {
    for (const auto& [kind, count] : written.counts)
        if (!source.counts.contains(kind)) return false;
    return true;
}

namespace detail {

// Where in html the source of node and everything inside it ends, as far as
// the parser kept it (0 for what it made up).
inline std::size_t source_end(std::string_view html, const GumboNode* root) {
    std::size_t end = 0;
    const auto reach = [&](const GumboStringPiece& piece) {
        if (piece.length > 0 && piece.data >= html.data() &&
            piece.data <= html.data() + html.size())
            end = std::max(end, static_cast<std::size_t>(piece.data - html.data()) + piece.length);
    };
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            reach(node->v.element.original_tag);
            reach(node->v.element.original_end_tag);
            for (unsigned i = 0; i < node->v.element.children.length; ++i)
                stack.push_back(static_cast<const GumboNode*>(node->v.element.children.data[i]));
        } else if (node->type != GUMBO_NODE_DOCUMENT) {
            reach(node->v.text.original_text);
        }
    }
    return end;
}

// Whether "</noscript" followed by white space, '/' or '>' (what ends a
// noscript read as text) starts in html[from, to).
inline bool holds_noscript_end(std::string_view html, std::size_t from, std::size_t to) {
    for (std::size_t at = html.find("</", from); at < to; at = html.find("</", at + 1)) {
        std::string name(html.substr(at + 2, 9));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name.size() == 9 && name.starts_with("noscript") &&
            (name[8] == ' ' || name[8] == '\t' || name[8] == '\n' || name[8] == '\r' ||
             name[8] == '\f' || name[8] == '/' || name[8] == '>'))
            return true;
    }
    return false;
}

}  // namespace detail

// Whether a browser running scripts ends a noscript element before the parser
// here does: it reads a noscript's content as text up to the first
// "</noscript>", and whatever follows that inside the element becomes markup
// the parser here never saw.
inline bool noscript_ends_early(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    bool early = false;
    std::vector<const GumboNode*> stack{output->document};
    while (!stack.empty() && !early) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            children = &node->v.element.children;
            const GumboElement& e = node->v.element;
            if (e.tag == GUMBO_TAG_NOSCRIPT && e.tag_namespace == GUMBO_NAMESPACE_HTML &&
                e.original_tag.length > 0) {
                const std::size_t from =
                    static_cast<std::size_t>(e.original_tag.data - html.data()) +
                    e.original_tag.length;
                const std::size_t to =
                    e.original_end_tag.length > 0
                        ? static_cast<std::size_t>(e.original_end_tag.data - html.data())
                        : detail::source_end(html, node);
                early = detail::holds_noscript_end(html, from, to);
            }
        }
        if (children)
            for (unsigned i = 0; i < children->length; ++i)
                stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
    gumbo_destroy_output(&options, output);
    return early;
}

}  // namespace nllb::testing
