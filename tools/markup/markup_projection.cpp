// Puts a block's styles and atoms back onto its translation. The rules, where
// the alignment leaves room:
// - Words are maximal runs of non-white-space characters of the translation;
//   in unspaced scripts (CJK, Thai...) the alignment pieces' boundaries split
//   them further, so each piece there is a word.
// - A word takes the run of its first piece (the piece that starts first in
//   the translation), read at the first byte of the source piece that is not
//   white space. A piece whose source side is white space only counts for
//   nothing: its run's elements hold no visible text to follow. A word no piece covers takes the style of the word before it
//   (the first word: of the first word after it that has one) and is never
//   taken for a protected text.
// - Words aligned to a verbatim run: the first gives way to the run's text,
//   the others are removed with the white space that would then double.
//   A verbatim run no word is aligned to is inserted like an atom, right after
//   the word, with a space on a side whose neighbour is not white space,
//   opening or closing punctuation, or an unspaced script.
// - An atom goes after the last target word aligned to the nearest aligned
//   source word that starts before it (the block's start when there is none):
//   right after that word, or after the white space that follows it when the
//   source had white space before the atom. Atoms and inserted texts keep
//   their source order: one the alignment would put earlier goes where the
//   one before it went.
// - Styles are then settled so whole elements stay single: see
//   style_settling.cpp.
// - It falls back when the translation has visible text and either no pair is
//   usable or an element of a run with visible text (not a verbatim one) is
//   on no word a piece is aligned to. The whole translation then takes the
//   style of the first run with visible text that is not verbatim, its text
//   stays as given (verbatim
//   runs are not replaced: the translator had them in place), and each atom
//   goes to the end of its sentence's translation: the last sentence starting
//   before the atom, else the first; the block's end without sentences.
#include "markup/markup_projection.h"

#include <algorithm>
#include <string_view>

#include "markup/aligned_items.h"
#include "markup/source_text.h"
#include "markup/style_settling.h"
#include "markup/style_tree.h"
#include "markup/text_scan.h"
#include "markup/word_alignment.h"

namespace nllb::markup {

namespace {

Projection pieces_of(const Block& block, const StyleTree& tree, std::vector<Item> items,
                     bool fell_back) {
    settle_styles(tree, items);
    Projection projection;
    projection.fell_back = fell_back;
    std::size_t text_node = StyleTree::kRoot;  // of the last piece, when it is text
    for (const Item& item : items) {
        if (item.kind == ItemKind::atom) {
            Piece piece;
            piece.is_atom = true;
            piece.atom = block.atoms[item.atom].id;
            piece.style = tree.style(item.node);
            projection.pieces.push_back(std::move(piece));
            continue;
        }
        if (item.text.empty()) continue;
        const bool joins = !projection.pieces.empty() && !projection.pieces.back().is_atom &&
                           text_node == item.node;
        if (!joins) {
            Piece piece;
            piece.style = tree.style(item.node);
            projection.pieces.push_back(std::move(piece));
        }
        projection.pieces.back().text += item.text;
        text_node = item.node;
    }
    return projection;
}

std::size_t fallback_style(const Block& block, const StyleTree& tree) {
    // Never a verbatim run's: a writer puts the verbatim element, as it came,
    // in place of every piece in its style, which would lose the translation.
    for (std::size_t r = 0; r < block.runs.size(); ++r) {
        if (!block.runs[r].verbatim && has_visible_text(block.runs[r].text)) return tree.run_node(r);
    }
    for (std::size_t r = 0; r < block.runs.size(); ++r)
        if (!block.runs[r].verbatim) return tree.run_node(r);
    return StyleTree::kRoot;
}

// Where each sentence's translation ends, made non-decreasing and moved back
// to a character's start, so that bad ranges can neither reorder atoms nor
// split a character; with the sentences' source starts, non-decreasing too.
struct SentenceEnds {
    std::vector<std::size_t> source_begins;
    std::vector<std::size_t> target_ends;

    explicit SentenceEnds(const Translation& translation) {
        const std::string_view text = translation.text;
        for (const SentencePair& sentence : translation.sentences) {
            std::size_t end = std::min(sentence.target.end, text.size());
            while (end > 0 && end < text.size() && is_continuation_byte(text, end)) --end;
            const std::size_t begin = sentence.source.begin;
            source_begins.push_back(source_begins.empty() ? begin
                                                          : std::max(source_begins.back(), begin));
            target_ends.push_back(target_ends.empty() ? end : std::max(target_ends.back(), end));
        }
    }

    // The end of the last sentence starting before `offset`, else the first's;
    // the text's end without sentences.
    std::size_t end_for(std::size_t offset, std::size_t text_size) const {
        if (target_ends.empty()) return text_size;
        const auto after = std::lower_bound(source_begins.begin(), source_begins.end(), offset);
        const auto sentence = static_cast<std::size_t>(after - source_begins.begin());
        return target_ends[sentence == 0 ? 0 : sentence - 1];
    }
};

std::vector<Item> fallback_items(const Block& block, const StyleTree& tree,
                                 const SourceText& source, const Translation& translation) {
    const std::size_t style = fallback_style(block, tree);
    const std::string_view text = translation.text;
    const SentenceEnds sentences(translation);
    const std::vector<std::size_t> offsets = source.atom_offsets(block);
    std::vector<Item> items;
    std::size_t written = 0;
    for (std::size_t a = 0; a < block.atoms.size(); ++a) {
        const std::size_t position = std::max(written, sentences.end_for(offsets[a], text.size()));
        items.push_back({ItemKind::text, text.substr(written, position - written), style, 0});
        items.push_back({ItemKind::atom, {}, tree.atom_node(a), a});
        written = position;
    }
    items.push_back({ItemKind::text, text.substr(written), style, 0});
    return items;
}

}  // namespace

std::string plain_text(const Block& block) { return SourceText(block).text; }

BlockProjections project_blocks(const std::vector<Block>& blocks,
                                const std::function<Translation(std::size_t block)>& translation_of) {
    BlockProjections result;
    result.projections.reserve(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        result.projections.push_back(project(blocks[b], translation_of(b)));
        if (result.projections.back().fell_back) ++result.fell_back;
    }
    return result;
}

BlockProjections project_blocks(const std::vector<Block>& blocks, const std::vector<Translation>& translations) {
    return project_blocks(blocks, [&](std::size_t b) { return b < translations.size() ? translations[b] : Translation{}; });
}

Projection project(const Block& block, const Translation& translation) {
    const StyleTree tree(block);
    const SourceText source(block);
    const WordAlignment alignment(source.text, translation);
    if (!alignment.empty() || !has_visible_text(translation.text)) {
        std::optional<std::vector<Item>> items =
            aligned_items(block, tree, source, translation, alignment);
        if (items) return pieces_of(block, tree, std::move(*items), false);
    }
    return pieces_of(block, tree, fallback_items(block, tree, source, translation), true);
}

}  // namespace nllb::markup
