// Settles the style of every piece of a projected block so that each whole
// element covers one contiguous range and every style is a path of the style
// tree. The rules are stated in style_settling.cpp.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "markup/style_tree.h"

namespace nllb::markup {

enum class ItemKind {
    text,   // a word, a protected text or a sentence's text: it places the styles
    space,  // white space: takes the settled style of the item before it
    atom,   // fits into the styles the text items settled on
};

struct Item {
    ItemKind kind = ItemKind::text;
    std::string_view text;                // text and space items
    std::size_t node = StyleTree::kRoot;  // the wanted style in, the settled one out
    std::size_t atom = 0;                 // atom items: index in Block::atoms
};

void settle_styles(const StyleTree& tree, std::vector<Item>& items);

}  // namespace nllb::markup
