/*
 * Turns the parsed tree into the blocks to translate and the record of where each goes back. A
 * walk over the containers cuts their children into flows, runs of text and inline nodes, and
 * reads each flow into one block per line; translated attribute values become blocks of their own
 * in the same list. Render indexes its projections by that list and finds flows by container and
 * first child, so block indexes and node positions must not change after collection. The results
 * keep pointers into the tree, which has to outlive them. The walks recurse once per level, so the
 * tree's depth must be bounded beforehand.
 */
#include "html/html_flows.h"

#include <unordered_map>

#include "html/html_tags.h"

namespace nllb::html {
namespace {

// ASCII white space only: a no-break space, two other bytes in UTF-8, is kept as text.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

const GumboVector* children_of(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
        return &node->v.element.children;
    return nullptr;
}

const GumboNode* child(const GumboVector& children, unsigned i) {
    return static_cast<const GumboNode*>(children.data[i]);
}

bool is_text(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE;
}

bool is_element(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// HTML renders every run of white space as one space; so does the plain text,
// or the line breaks of the source's layout would end sentences.
void append_collapsed(std::string& out, std::string_view text) {
    // The last byte already in out decides whether a space is added, so runs collapse across calls
    // too: "a " followed by " b" gives "a b".
    for (const char c : text) {
        if (!is_space(c)) out += c;
        else if (out.empty() || out.back() != ' ') out += ' ';
    }
}

void append_text_content(std::string& out, const GumboNode* node) {
    if (is_text(node) || node->type == GUMBO_NODE_CDATA) append_collapsed(out, node->v.text.text);
    if (const GumboVector* children = children_of(node))
        for (unsigned i = 0; i < children->length; ++i)
            append_text_content(out, child(*children, i));
}

// Carries the growing collection and the memos through one walk. The memos are keyed by node
// address, so the tree must not change meanwhile.
class Collector {
public:
    FlowCollection collection;

    void container(const GumboNode* node, bool translatable) {
        if (is_element(node)) {
            const GumboElement& element = node->v.element;
            if (is_untranslated_element(element) || opts_out_of_translation(element))
                translatable = false;
            // The walk goes on through untranslatable elements instead of stopping, which is how
            // it reaches a title inside the head and turns translation back on for it.
            if (element.tag == GUMBO_TAG_HEAD) translatable = false;
            if (element.tag == GUMBO_TAG_TITLE && !opts_out_of_translation(element))
                translatable = true;
            if (translatable) attributes(node);
        }
        const GumboVector& children = *children_of(node);
        for (unsigned i = 0; i < children.length;) {
            if (translatable && in_flow(child(children, i))) {
                // Takes the longest run of siblings that can share a flow. At least one child
                // qualifies, so end passes i and the loop advances.
                unsigned end = i;
                while (end < children.length && in_flow(child(children, end))) ++end;
                flow(node, i, end);
                i = end;
                continue;
            }
            if (is_element(child(children, i))) container(child(children, i), translatable);
            ++i;
        }
    }

private:
    // Only style and verbatim depend on what the element holds; other roles stand whatever is
    // inside. The container test comes first, since a block-level descendant must end the flow
    // even where there are words.
    FlowRole role(const GumboNode* node) {
        const FlowRole own = own_flow_role(node->v.element);
        if (own != FlowRole::style && own != FlowRole::verbatim) return own;
        if (holds_container(node)) return FlowRole::container;
        // An element without words (an icon's span, a link around an image)
        // has nothing to style: it stands in the sentence as it is.
        return holds_text(node) ? own : FlowRole::object;
    }

    bool holds_text(const GumboNode* node) {
        if (is_text(node))
            return std::string_view(node->v.text.text).find_first_not_of(" \t\n\r\f") !=
                   std::string_view::npos;
        if (!is_element(node)) return false;
        if (const auto known = holds_text_.find(node); known != holds_text_.end())
            return known->second;
        bool holds = false;
        const GumboVector& children = *children_of(node);
        for (unsigned i = 0; i < children.length && !holds; ++i)
            holds = holds_text(child(children, i));
        holds_text_.emplace(node, holds);
        return holds;
    }

    // Whether an element holds a block-level element: then sentences cannot
    // run through it. Asked once per element (memo), so the walk stays linear.
    bool holds_container(const GumboNode* node) {
        if (const auto known = holds_container_.find(node); known != holds_container_.end())
            return known->second;
        bool holds = false;
        const GumboVector& children = *children_of(node);
        for (unsigned i = 0; i < children.length && !holds; ++i) {
            const GumboNode* c = child(children, i);
            if (!is_element(c)) continue;
            const FlowRole own = own_flow_role(c->v.element);
            // The search goes down only through style and verbatim children. What lies inside an
            // object or a line break cannot split the sentence around it.
            holds = own == FlowRole::container ||
                    ((own == FlowRole::style || own == FlowRole::verbatim) && holds_container(c));
        }
        holds_container_.emplace(node, holds);
        return holds;
    }

    bool in_flow(const GumboNode* node) {
        if (is_text(node) || node->type == GUMBO_NODE_COMMENT) return true;
        return is_element(node) && role(node) != FlowRole::container;
    }

    void attributes(const GumboNode* node) {
        const GumboElement& element = node->v.element;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            if (!is_translated_attribute(element, *attribute)) continue;
            markup::Block block;
            std::string text;
            append_collapsed(text, attribute->value);
            // A blank value gets no block, so render finds no translation for it and writes the
            // attribute from the source.
            if (text.find_first_not_of(' ') == std::string::npos) continue;
            block.runs.push_back({std::move(text), {}, false});
            // The index is taken before the push, so it names the block about to be added.
            collection.attribute_blocks.emplace(attribute, collection.blocks.size());
            collection.blocks.push_back(std::move(block));
        }
    }

    // The state of one flow being read.
    struct Reading {
        Flow flow;
        // Starts with one empty line, so lines.back() is valid from the first node on.
        std::vector<markup::Block> lines{1};
        std::vector<markup::Element> elements;
        bool has_text = false;
    };

    void flow(const GumboNode* container, unsigned first, unsigned end) {
        Reading reading;
        reading.flow.container = container;
        reading.flow.first = first;
        reading.flow.end = end;
        const GumboVector& children = *children_of(container);
        for (unsigned i = first; i < end; ++i) read(child(children, i), {}, reading);
        // Attribute blocks found while reading stay in the collection; only the flow is dropped,
        // and its children are then written one by one.
        if (!reading.has_text) return;  // nothing but objects and verbatim text: written as it came
        Flow& flow = reading.flow;
        const GumboNode* first_node = child(children, first);
        const GumboNode* last_node = child(children, end - 1);
        if (is_text(first_node)) {
            const std::string_view text(first_node->v.text.text);
            // An all-blank first node gives npos, cut here to the text's size, so the whole node
            // becomes the leading space, with its line ends uncollapsed.
            flow.leading =
                text.substr(0, std::min(text.size(), text.find_first_not_of(" \t\n\r\f")));
        }
        if (is_text(last_node)) {
            const std::string_view text(last_node->v.text.text);
            const std::size_t last = text.find_last_not_of(" \t\n\r\f");
            if (last != std::string_view::npos) flow.trailing = text.substr(last + 1);
        }
        // Taken only after reading, which may itself have added attribute blocks. From here the
        // lines are pushed without a gap, so line n of the flow is block first_block + n.
        flow.first_block = collection.blocks.size();
        flow.lines = reading.lines.size();
        for (markup::Block& line : reading.lines) {
            // Each line gets the whole flow's elements, not just its own, because styles hold
            // indexes into that list and an element may span a line break.
            line.elements = reading.elements;
            collection.blocks.push_back(std::move(line));
        }
        collection.flow_at.emplace(std::make_pair(container, first), collection.flows.size());
        collection.flows.push_back(std::move(flow));
    }

    static std::size_t plain_size(const markup::Block& line) {
        std::size_t size = 0;
        for (const markup::Run& run : line.runs) size += run.text.size();
        return size;
    }

    // Adjacent text of the same style joins one run, and its spaces collapse across the nodes.
    // Verbatim text gets a run of its own, and nothing is added to it later.
    static void add_text(markup::Block& line, std::string_view text,
                         const std::vector<std::size_t>& style, bool verbatim) {
        if (line.runs.empty() || line.runs.back().style != style || line.runs.back().verbatim ||
            verbatim)
            line.runs.push_back({{}, style, verbatim});
        append_collapsed(line.runs.back().text, text);
    }

    // The three lists grow together, so the returned index names the same element in the flow's
    // nodes, its verbatim flags and the blocks' elements.
    std::size_t add_element(const GumboNode* node, bool whole, bool verbatim, Reading& reading) {
        reading.flow.elements.push_back(node);
        reading.flow.verbatim.push_back(verbatim);
        reading.elements.push_back({whole});
        return reading.elements.size() - 1;
    }

    void add_object(const GumboNode* node, const std::vector<std::size_t>& style,
                    Reading& reading) {
        markup::Block& line = reading.lines.back();
        // The atom stands at the byte offset of the line's text so far: an image after "See " gets
        // 4. Its number is read before the push below, so it matches the node's place in objects.
        line.atoms.push_back({plain_size(line), reading.flow.objects.size(), style});
        reading.flow.objects.push_back(node);
    }

    // Style is a copy, outermost element first, so what a node adds holds for its descendants and
    // not for its siblings.
    void read(const GumboNode* node, std::vector<std::size_t> style, Reading& reading) {
        if (is_text(node)) {
            const std::string_view text(node->v.text.text);
            if (text.find_first_not_of(" \t\n\r\f") != std::string_view::npos)
                reading.has_text = true;
            add_text(reading.lines.back(), text, style, false);
            return;
        }
        if (!is_element(node)) {
            add_object(node, style, reading);  // a comment
            return;
        }
        switch (role(node)) {
            case FlowRole::object:
            case FlowRole::container:  // not reached: containers end flows
                // An image's alt text is read even where no words stand beside it.
                if (is_element(node) && !opts_out_of_translation(node->v.element)) attributes(node);
                add_object(node, style, reading);
                return;
            case FlowRole::line_break:
                // Break n stands between lines n and n + 1, so there is one break fewer than
                // lines: "One", a break and "Two" give two lines and one break. The style is kept
                // so the break is written inside the elements open around it.
                reading.flow.line_breaks.emplace_back(node, style);
                reading.lines.emplace_back();
                return;
            case FlowRole::verbatim: {
                std::string text;
                append_text_content(text, node);
                if (text.find_first_not_of(' ') == std::string::npos) {
                    add_object(node, style, reading);
                    return;
                }
                // The verbatim element is last in its style, and its children are not read: the
                // block carries its text, while the writer puts back the node itself.
                style.push_back(add_element(node, true, true, reading));
                add_text(reading.lines.back(), text, style, true);
                return;
            }
            case FlowRole::style: {
                attributes(node);
                const GumboElement& element = node->v.element;
                // A link, or anything a page may point at, must stay one element.
                const bool whole = element.tag == GUMBO_TAG_A ||
                                   gumbo_get_attribute(&element.attributes, "id") != nullptr;
                // Added even if the element's text falls into several runs or lines; they all
                // share this one index, by which the writer knows them as the same element.
                style.push_back(add_element(node, whole, false, reading));
                const GumboVector& children = element.children;
                for (unsigned i = 0; i < children.length; ++i)
                    read(child(children, i), style, reading);
                return;
            }
        }
    }

    std::unordered_map<const GumboNode*, bool> holds_container_;
    std::unordered_map<const GumboNode*, bool> holds_text_;
};

}  // namespace

// The document node is no element, so translation starts switched on and the first elements below
// it may switch it off.
FlowCollection collect_flows(const GumboNode* document) {
    Collector collector;
    collector.container(document, true);
    return std::move(collector.collection);
}

}  // namespace nllb::html
