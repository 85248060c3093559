// The items of a block projected through its alignment: the translation's
// words with the styles of the runs they are aligned to, its white space,
// protected texts and atoms, in the order they are written.
#pragma once

#include <optional>
#include <vector>

#include "markup/source_text.h"
#include "markup/style_settling.h"
#include "markup/style_tree.h"
#include "markup/word_alignment.h"

namespace nllb::markup {

// Empty when the alignment cannot place the styles: an element of a run with
// visible text (not a verbatim one) is on no word a piece is aligned to.
std::optional<std::vector<Item>> aligned_items(const Block& block, const StyleTree& tree,
                                               const SourceText& source,
                                               const Translation& translation,
                                               const WordAlignment& alignment);

}  // namespace nllb::markup
