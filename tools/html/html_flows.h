// A parsed HTML document read as blocks of styled text. Between two
// block-level children of an element (a p, a div, a cell), the text, the
// inline elements, the objects and the line breaks form a flow; each line of
// a flow is a block of the markup-projection layer (markup/markup_projection.h),
// translated as its plain text and given back its styles by the alignment.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::html {

struct Flow {
    const GumboNode* container = nullptr;
    unsigned first = 0;  // the container's children [first, end)
    unsigned end = 0;
    std::size_t first_block = 0;  // its lines are blocks first_block, first_block + 1, ...
    std::size_t lines = 0;
    // Each line's Block::elements index names one of these (shared by the
    // lines, so that a style crossing a line break is one element); verbatim
    // elements are among them.
    std::vector<const GumboNode*> elements;
    std::vector<bool> verbatim;             // per element
    std::vector<const GumboNode*> objects;  // per Atom::id
    // Between line k and k + 1: the br and the elements around it.
    std::vector<std::pair<const GumboNode*, std::vector<std::size_t>>> line_breaks;
    std::string leading;  // the white space before and after its text, kept as it came
    std::string trailing;
};

struct FlowCollection {
    std::vector<markup::Block> blocks;  // in document order
    std::vector<Flow> flows;
    std::map<std::pair<const GumboNode*, unsigned>, std::size_t>
        flow_at;  // (container, first child)
    // Translated attribute values, each a block of one run.
    std::unordered_map<const GumboAttribute*, std::size_t> attribute_blocks;
};

// Reads the document's flows and translated attributes. Nothing inside
// script, style, pre, code, textarea, an element opting out of translation,
// or the head outside its title is read.
FlowCollection collect_flows(const GumboNode* document);

}  // namespace nllb::html
