// The element structure of an HTML text as the server's parser (gumbo) builds
// it: one line per element, its depth, namespace and tag. Two texts with the
// same outline have the same elements in the same places, whatever their
// texts and attributes. An HTML element of an unknown name counts as a span:
// the document writes one whose name cannot be written as a span, which the
// parser builds alike.
#pragma once

#include <gumbo.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nllb::testing {

struct HtmlOutline {
    std::string lines;
    std::size_t depth = 0;                      // of the deepest element
    std::map<std::string, std::size_t> counts;  // elements by "namespace tag"
    std::map<char, std::size_t> text_bytes;     // of every text, white space aside
};

inline HtmlOutline html_outline(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    HtmlOutline outline;
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{output->document, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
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
                stack.emplace_back(static_cast<const GumboNode*>(children->data[i]), depth + 1);
    }
    gumbo_destroy_output(&options, output);
    return outline;
}

}  // namespace nllb::testing
