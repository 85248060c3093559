/*
 * Rebuilds a translated block as a sequence of text, space and atom items, each tied to a node of
 * the style tree. Every translated word is first traced through the alignment to the source run it
 * came from. If that loses an element around visible text, no items are returned. Otherwise words
 * take their run's node, words aligned to a verbatim run are replaced by its text, and atoms and
 * verbatim runs without a word are slotted in between. All steps share the per-word run list that
 * the constructor fills, and positions are slots: slot s lies after s words.
 */
#include "markup/aligned_items.h"

#include <algorithm>
#include <string_view>

#include "markup/text_scan.h"

namespace nllb::markup {

namespace {

// Stands for "no word", "no byte", "no run" and "no node" alike, so an index must be compared with
// it before use.
constexpr std::size_t kNone = WordAlignment::kNone;

enum class WordRole {
    plain,
    protected_text,  // the first word aligned to a verbatim run: written as that run's text
    removed,         // a later word aligned to the same verbatim run
};

// Something put between the words: an atom, or a verbatim run no word was
// aligned to. It stands after `slot` words (0: at the start), right after
// the last of them (`after_space` false) or after the white space after it.
struct Insertion {
    std::size_t slot = 0;
    bool after_space = false;
    bool is_atom = false;
    std::size_t index = 0;  // in Block::atoms or Block::runs
    // Where the thing stood in the source text; the alignment turns this into a slot.
    std::size_t source_offset = 0;
};

// Compares places only. Two insertions at the same place are equal, and their order in the list,
// which is source order, decides which is written first.
bool operator<(const Insertion& a, const Insertion& b) {
    return a.slot != b.slot ? a.slot < b.slot : a.after_space < b.after_space;
}

// Keeps references and a view of the translated text, so the constructor's arguments must outlive
// it.
class AlignedItems {
public:
    AlignedItems(const Block& block, const StyleTree& tree, const SourceText& source,
                 const Translation& translation, const WordAlignment& alignment)
        : block_(block),
          tree_(tree),
          source_(source),
          text_(translation.text),
          alignment_(alignment),
          words_(alignment.target_words()) {
        // Filled here because both style_vanished() and build() read it.
        read_word_runs();
    }

    bool style_vanished() const;
    std::vector<Item> build();

private:
    void read_word_runs();
    std::vector<std::size_t> word_nodes() const;
    std::vector<WordRole> word_roles(std::vector<bool>& verbatim_placed) const;
    std::vector<bool> kept_spaces(const std::vector<WordRole>& roles) const;
    std::vector<Insertion> insertions(const std::vector<bool>& verbatim_placed) const;
    ByteRange space(std::size_t slot) const;
    void insert(const Insertion& insertion, std::vector<Item>& items) const;
    void insert_protected(const Insertion& insertion, std::vector<Item>& items) const;

    const Block& block_;
    const StyleTree& tree_;
    const SourceText& source_;
    std::string_view text_;
    const WordAlignment& alignment_;
    const std::vector<ByteRange>& words_;
    std::vector<std::size_t> word_runs_;  // per word, kNone where no piece covers it
};

void AlignedItems::read_word_runs() {
    word_runs_.reserve(words_.size());
    for (std::size_t w = 0; w < words_.size(); ++w) {
        const std::size_t byte = alignment_.source_byte(w);
        word_runs_.push_back(byte == kNone ? kNone : source_.run_at(byte));
    }
}

// Element by element, not run by run: a run whose words were all dropped
// loses nothing when its elements reach the translation through other runs.
bool AlignedItems::style_vanished() const {
    // Collects the runs that at least one translated word points to.
    std::vector<bool> aligned_runs(block_.runs.size());
    for (const std::size_t run : word_runs_) {
        if (run != kNone) aligned_runs[run] = true;
    }
    std::vector<bool> carried(tree_.size());
    for (std::size_t r = 0; r < block_.runs.size(); ++r) {
        if (!aligned_runs[r]) continue;
        // Climbing stops at a node already marked, since whatever marked it went on to mark its
        // ancestors too.
        for (std::size_t n = tree_.run_node(r); n != StyleTree::kRoot && !carried[n];
             n = tree_.parent(n)) {
            carried[n] = true;
        }
    }
    for (std::size_t r = 0; r < block_.runs.size(); ++r) {
        const Run& run = block_.runs[r];
        // A verbatim run is exempt because insertions() puts it back when no word was aligned to
        // it. A run with no visible text has nothing to show its style on.
        if (aligned_runs[r] || run.verbatim || !has_visible_text(run.text)) continue;
        for (std::size_t n = tree_.run_node(r); n != StyleTree::kRoot; n = tree_.parent(n)) {
            if (!carried[n]) return true;
        }
    }
    return false;
}

// A word without a run takes the node of the word to its left, and words before the first aligned
// one take that word's node. Runs of none, A, none, B thus give nodes A, A, A, B. If no word is
// aligned, all of them get the root.
std::vector<std::size_t> AlignedItems::word_nodes() const {
    std::vector<std::size_t> nodes(words_.size(), kNone);
    std::size_t first_aligned = kNone;
    for (std::size_t w = 0; w < words_.size(); ++w) {
        if (word_runs_[w] != kNone) {
            nodes[w] = tree_.run_node(word_runs_[w]);
            if (first_aligned == kNone) first_aligned = w;
        } else if (w > 0 && nodes[w - 1] != kNone) {
            nodes[w] = nodes[w - 1];
        }
    }
    const std::size_t leading = first_aligned == kNone ? StyleTree::kRoot : nodes[first_aligned];
    for (std::size_t w = 0; w < words_.size() && nodes[w] == kNone; ++w) nodes[w] = leading;
    return nodes;
}

// The first word in translation order stands for the whole verbatim run: three words aligned to
// one run become protected_text, removed, removed. verbatim_placed is an output that later tells
// insertions() which runs are still to be written.
std::vector<WordRole> AlignedItems::word_roles(std::vector<bool>& verbatim_placed) const {
    std::vector<WordRole> roles(words_.size(), WordRole::plain);
    verbatim_placed.assign(block_.runs.size(), false);
    for (std::size_t w = 0; w < words_.size(); ++w) {
        const std::size_t run = word_runs_[w];
        if (run == kNone || !block_.runs[run].verbatim) continue;
        roles[w] = verbatim_placed[run] ? WordRole::removed : WordRole::protected_text;
        verbatim_placed[run] = true;
    }
    return roles;
}

// The white space before word w is space(w); after the last word, space(W).
ByteRange AlignedItems::space(std::size_t slot) const {
    const std::size_t begin = slot == 0 ? 0 : words_[slot - 1].end;
    const std::size_t end = slot < words_.size() ? words_[slot].begin : text_.size();
    return {begin, end};
}

// A removed word would leave the white space on its two sides next to each
// other: the one after it goes. At the end of the text, the one before it.
std::vector<bool> AlignedItems::kept_spaces(const std::vector<WordRole>& roles) const {
    std::vector<bool> kept(words_.size() + 1, true);
    const auto blank = [this](std::size_t slot) {
        const ByteRange range = space(slot);
        return range.begin == range.end;
    };
    // Holds the slot of that space, or kNone. Take "a X Y b" with Y removed: the space before Y is
    // pending when Y is reached, so the one after it is dropped and "a X b" remains.
    std::size_t pending = blank(0) ? kNone : 0;  // space written since the last text
    for (std::size_t w = 0; w < words_.size(); ++w) {
        if (roles[w] != WordRole::removed) {
            pending = kNone;
        } else if (pending != kNone && !blank(w + 1)) {
            kept[w + 1] = false;
        }
        if (kept[w + 1] && !blank(w + 1)) pending = w + 1;
    }
    // In "a X Y" with Y removed there is no space after Y to drop, so the pending one before it
    // goes and the text does not end in a blank.
    const bool ends_removed = !words_.empty() && roles.back() == WordRole::removed;
    if (ends_removed && pending != kNone && pending != words_.size()) kept[pending] = false;
    return kept;
}

std::vector<Insertion> AlignedItems::insertions(const std::vector<bool>& verbatim_placed) const {
    std::vector<Insertion> list;
    const std::vector<std::size_t> offsets = source_.atom_offsets(block_);
    std::size_t next_atom = 0;
    // Moves a shared index forward, so each atom is listed once. An atom at the same offset as a
    // verbatim run goes before it.
    const auto add_atoms_before = [&](std::size_t limit) {
        for (; next_atom < offsets.size() && offsets[next_atom] <= limit; ++next_atom) {
            list.push_back({0, false, true, next_atom, offsets[next_atom]});
        }
    };
    for (std::size_t r = 0; r < block_.runs.size(); ++r) {
        if (!block_.runs[r].verbatim || verbatim_placed[r] || block_.runs[r].text.empty()) {
            continue;
        }
        add_atoms_before(source_.run_starts[r]);
        list.push_back({0, false, false, r, source_.run_starts[r]});
    }
    // Adds the atoms that follow the last unplaced verbatim run, or all atoms if there is no such
    // run.
    add_atoms_before(source_.text.size());
    Insertion floor;
    for (Insertion& insertion : list) {
        // Without a word before it the insertion stays at slot 0; otherwise word index 3 means
        // slot 4, after four words. Only atoms may go behind the white space, as a verbatim run
        // gets its own spaces when written.
        const std::size_t word = alignment_.target_word_before(insertion.source_offset);
        if (word != kNone) {
            insertion.slot = word + 1;
            insertion.after_space =
                insertion.is_atom && alignment_.space_before(insertion.source_offset);
        }
        // A translation can reorder words, which would also swap insertions. One that lands before
        // its predecessor is moved up to it: after slot 4, a computed slot 2 becomes 4. This keeps
        // source order and leaves the list sorted, which build() depends on.
        if (insertion < floor) {
            insertion.slot = floor.slot;
            insertion.after_space = floor.after_space;
        }
        floor = insertion;
    }
    return list;
}

void AlignedItems::insert(const Insertion& insertion, std::vector<Item>& items) const {
    if (insertion.is_atom) {
        items.push_back({ItemKind::atom, {}, tree_.atom_node(insertion.index), insertion.index});
    } else {
        insert_protected(insertion, items);
    }
}

void AlignedItems::insert_protected(const Insertion& insertion, std::vector<Item>& items) const {
    // The byte of the translated text at which the run goes in; its neighbours there decide
    // whether spaces are added.
    const std::size_t at =
        insertion.after_space ? space(insertion.slot).end : space(insertion.slot).begin;
    // No space is wanted next to existing white space, next to a script written without spaces,
    // after a character that opens a phrase or before one that closes it.
    const auto wants_space = [](char32_t neighbour, bool before) {
        return !is_space_char(neighbour) && !is_unspaced_script(neighbour) &&
               !(before ? opens_phrase(neighbour) : closes_phrase(neighbour));
    };
    static constexpr std::string_view kSpace = " ";
    if (at > 0 && wants_space(char_before(text_, at), true)) {
        items.push_back({ItemKind::space, kSpace, StyleTree::kRoot, 0});
    }
    const Run& run = block_.runs[insertion.index];
    items.push_back({ItemKind::text, run.text, tree_.run_node(insertion.index), 0});
    if (at < text_.size() && wants_space(decode_char(text_, at).code, false)) {
        items.push_back({ItemKind::space, kSpace, StyleTree::kRoot, 0});
    }
}

// word_roles() must run before insertions(), because it fills verbatim_placed.
std::vector<Item> AlignedItems::build() {
    std::vector<bool> verbatim_placed;
    const std::vector<WordRole> roles = word_roles(verbatim_placed);
    const std::vector<bool> kept = kept_spaces(roles);
    const std::vector<std::size_t> nodes = word_nodes();
    const std::vector<Insertion> list = insertions(verbatim_placed);
    std::vector<Item> items;
    // An upper bound: a text per word, one more space than words, and up to three items for a
    // protected run with a space on both sides.
    items.reserve(2 * words_.size() + 3 * list.size() + 1);
    std::size_t next = 0;
    const auto insert_up_to = [&](std::size_t slot, bool after_space) {
        const Insertion limit{slot, after_space, false, 0, 0};
        // Writes what lies at or before the limit and never steps back, so it relies on the list
        // being sorted by place.
        for (; next < list.size() && !(limit < list[next]); ++next) insert(list[next], items);
    };
    // Each slot writes its word, then the insertions touching that word, the white space, and the
    // insertions behind it. Slot 0 has no word, and the last slot holds the text's trailing space.
    for (std::size_t slot = 0; slot <= words_.size(); ++slot) {
        if (slot > 0) {
            const std::size_t w = slot - 1;
            const ByteRange word = words_[w];
            if (roles[w] == WordRole::plain) {
                items.push_back(
                    {ItemKind::text, text_.substr(word.begin, word.end - word.begin), nodes[w], 0});
            } else if (roles[w] == WordRole::protected_text) {
                items.push_back({ItemKind::text, block_.runs[word_runs_[w]].text, nodes[w], 0});
            }
        }
        insert_up_to(slot, false);
        const ByteRange blank = space(slot);
        // Dropping the space does not drop the insertions of this slot; they are written on both
        // sides of this step regardless.
        if (kept[slot]) {
            items.push_back({ItemKind::space, text_.substr(blank.begin, blank.end - blank.begin),
                             StyleTree::kRoot, 0});
        }
        insert_up_to(slot, true);
    }
    return items;
}

}  // namespace

std::optional<std::vector<Item>> aligned_items(const Block& block, const StyleTree& tree,
                                               const SourceText& source,
                                               const Translation& translation,
                                               const WordAlignment& alignment) {
    AlignedItems items(block, tree, source, translation, alignment);
    // A translation with no visible text has no words that could carry a style, so it is built as
    // it is and not reported as a failed alignment.
    if (has_visible_text(translation.text) && items.style_vanished()) return std::nullopt;
    return items.build();
}

}  // namespace nllb::markup
