// What every projection must keep, whatever its input: shared by the table of
// cases and the fuzzer. Each check returns what was wrong, or an empty string.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::testing {

// Compares a finished projection with the block and translation it came from, without knowing how
// it was computed. projection_faults passes one ProjectionCheck through every check in detail and
// joins their messages, so an empty result means that no rule was broken. Some rules hold for all
// input, such as the order of the atoms; others are skipped when the styles are not well formed,
// when the projection fell back, or when the input text was already broken. The struct only refers
// to its block, translation and projection, which must outlive the call.
struct ProjectionCheck {
    const markup::Block& block;
    const markup::Translation& translation;
    const markup::Projection& projection;
    // The styles describe one tree in document order (each element's index
    // above its parent's, each style a path from the outside in): then the
    // nesting and the fallback's style can be checked too.
    bool well_formed = true;
};

namespace detail {

// Judges the byte pattern alone: the lead byte gives the length and the rest must look like
// 10xxxxxx. That is enough to notice a cut character, as 0xE4 announces three bytes and a piece
// starting with one of the later two has no valid lead.
inline bool valid_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t size = lead < 0x80         ? 1
                                 : (lead >> 5) == 6  ? 2
                                 : (lead >> 4) == 14 ? 3
                                 : (lead >> 3) == 30 ? 4
                                                     : 0;
        if (size == 0 || text.size() - i < size) return false;
        for (std::size_t k = 1; k < size; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += size;
    }
    return true;
}

// A style may hold indices past the elements; those count as not whole.
inline bool is_whole(const markup::Block& block, std::size_t element) {
    return element < block.elements.size() && block.elements[element].whole;
}

inline bool has_visible(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
        if (text.compare(i, 2, "\xC2\xA0") == 0 || text.compare(i, 3, "\xE3\x80\x80") == 0) {
            // The loop's own ++i steps over the last byte, so the two-byte space adds 1 here and
            // the three-byte one 2.
            i += c == '\xC2' ? 1 : 2;
            continue;
        }
        return true;
    }
    return false;
}

// Each element's parent as the first style holding it says (runs, then atoms).
inline std::map<std::size_t, std::ptrdiff_t> source_parents(const markup::Block& block) {
    std::map<std::size_t, std::ptrdiff_t> parents;
    const auto read = [&](const std::vector<std::size_t>& style) {
        for (std::size_t i = 0; i < style.size(); ++i) {
            // emplace keeps the first parent seen and ignores later ones. The styles {0} and {0,
            // 1, 2} give 0 the parent -1, 1 the parent 0 and 2 the parent 1.
            parents.emplace(style[i], i == 0 ? -1 : static_cast<std::ptrdiff_t>(style[i - 1]));
        }
    };
    for (const markup::Run& run : block.runs) read(run.style);
    for (const markup::Atom& atom : block.atoms) read(atom.style);
    return parents;
}

inline std::string check_text(const ProjectionCheck& c) {
    std::string joined;
    for (const markup::Piece& piece : c.projection.pieces) {
        if (!piece.is_atom) joined += piece.text;
        if (piece.is_atom && !piece.text.empty()) return "an atom piece has text";
    }
    bool verbatim = false;
    for (const markup::Run& run : c.block.runs) verbatim = verbatim || run.verbatim;
    // A verbatim run replaces the words aligned to it, as "LS -LA" comes back as "ls -la", so the
    // joined text may then differ from the translation and only the run's own text can be looked
    // for. A fallback puts no verbatim text back and must match exactly.
    if (!verbatim || c.projection.fell_back) {
        if (joined != c.translation.text) return "the text pieces are not the translation";
        return "";
    }
    for (const markup::Run& run : c.block.runs) {
        if (run.verbatim && joined.find(run.text) == std::string::npos) {
            return "a verbatim run's text is missing";
        }
    }
    return "";
}

inline std::string check_atoms(const ProjectionCheck& c) {
    std::vector<std::size_t> expected;
    for (const markup::Atom& atom : c.block.atoms) expected.push_back(atom.id);
    std::vector<std::size_t> found;
    for (const markup::Piece& piece : c.projection.pieces) {
        if (piece.is_atom) found.push_back(piece.atom);
    }
    // Comparing the whole lists catches a lost, doubled or moved atom at once. The order wanted is
    // that of block.atoms, even where their offsets are unsorted.
    return found == expected ? "" : "the atoms are not each there once in their order";
}

inline std::string check_utf8(const ProjectionCheck& c) {
    // Only text that can reach the output counts: the translation and the verbatim runs. If one of
    // them is broken already, a broken piece proves nothing.
    bool inputs_valid = valid_utf8(c.translation.text);
    for (const markup::Run& run : c.block.runs) {
        inputs_valid = inputs_valid && (!run.verbatim || valid_utf8(run.text));
    }
    if (!inputs_valid) return "";
    // Each piece is tested by itself, since two halves of a split character would be valid again
    // once joined.
    for (const markup::Piece& piece : c.projection.pieces) {
        if (!valid_utf8(piece.text)) return "a piece splits a character";
    }
    return "";
}

inline std::string check_nesting(const ProjectionCheck& c) {
    const std::map<std::size_t, std::ptrdiff_t> parents = source_parents(c.block);
    for (const markup::Piece& piece : c.projection.pieces) {
        if (piece.style.size() > markup::kMaxStyleDepth) return "a style is too deep";
        for (std::size_t i = 0; i < piece.style.size(); ++i) {
            for (std::size_t k = 0; k < i; ++k) {
                if (piece.style[k] == piece.style[i]) return "a style repeats an element";
            }
            if (!c.well_formed) continue;
            // With the source style {0, 1}, a piece styled {1} fails: 1 stands outermost there,
            // which expects -1, but its parent is 0. An element that no source style holds fails
            // as well.
            const auto parent = parents.find(piece.style[i]);
            const std::ptrdiff_t expected =
                i == 0 ? -1 : static_cast<std::ptrdiff_t>(piece.style[i - 1]);
            if (parent == parents.end() || parent->second != expected) {
                return "a style nests elements the source did not nest so";
            }
        }
    }
    return "";
}

inline std::string check_whole_elements(const ProjectionCheck& c) {
    const std::vector<markup::Piece>& pieces = c.projection.pieces;
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> ranges;  // first, last piece
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        for (const std::size_t element : pieces[p].style) {
            if (!is_whole(c.block, element)) continue;
            auto [range, added] = ranges.try_emplace(element, p, p);
            range->second.second = p;
        }
    }
    // A whole element must be writable with one opening and one closing tag. Piece styles {0}, {},
    // {0} split element 0, as the middle piece lacks it; {0, 1}, {1} keep element 1 together but
    // change what is around it, so a writer would have to close and reopen it.
    for (const auto& [element, range] : ranges) {
        std::vector<std::size_t> outside;
        for (std::size_t p = range.first; p <= range.second; ++p) {
            const std::vector<std::size_t>& style = pieces[p].style;
            std::size_t at = 0;
            while (at < style.size() && style[at] != element) ++at;
            if (at == style.size()) return "a whole element is split";
            const std::vector<std::size_t> before(style.begin(), style.begin() + at);
            if (p == range.first) outside = before;
            if (before != outside) return "a whole element's outside changes over its range";
        }
    }
    return "";
}

// With the whole elements all on one line of nesting nothing can cross, so
// every whole element a text of the block had must come back.
inline std::string check_whole_elements_kept(const ProjectionCheck& c) {
    if (c.projection.fell_back || !c.well_formed || !has_visible(c.translation.text)) return "";
    std::vector<std::vector<std::size_t>> chains;
    std::vector<std::size_t> wanted;
    for (const markup::Run& run : c.block.runs) {
        // Verbatim text is put back even without a pair, so being non-empty is enough; other runs
        // need a visible character for a word to align to.
        const bool placed = run.verbatim ? !run.text.empty() : has_visible(run.text);
        if (!placed) continue;
        std::vector<std::size_t> chain;
        for (std::size_t i = 0; i < run.style.size() && i < markup::kMaxStyleDepth; ++i) {
            if (is_whole(c.block, run.style[i])) chain.push_back(run.style[i]);
        }
        wanted.insert(wanted.end(), chain.begin(), chain.end());
        chains.push_back(chain);
    }
    // Each pair of chains must agree up to the shorter one's length. {0} and {0, 1} do; {0} and
    // {1} are separate links that may cross, where one may lose its place, so nothing is demanded.
    // The first mismatch returns, which spares a block of many separate links the full quadratic
    // comparison.
    for (const auto& a : chains) {
        for (const auto& b : chains) {
            const std::size_t shorter = std::min(a.size(), b.size());
            if (!std::equal(a.begin(), a.begin() + shorter, b.begin())) return "";
        }
    }
    for (const std::size_t element : wanted) {
        bool found = false;
        for (const markup::Piece& piece : c.projection.pieces) {
            for (const std::size_t e : piece.style) found = found || e == element;
        }
        if (!found) return "a whole element with aligned text is lost";
    }
    return "";
}

inline std::string check_fallback_style(const ProjectionCheck& c) {
    if (!c.projection.fell_back || !c.well_formed) return "";
    // The first run with visible text that is not verbatim, else the first
    // run that is not verbatim, else none.
    const markup::Run* first = nullptr;
    // In "<code>ls</code> lists <b>files</b>" this skips the code and picks " lists ", whose style
    // is empty.
    for (const markup::Run& run : c.block.runs) {
        if (!run.verbatim && has_visible(run.text)) {
            first = &run;
            break;
        }
    }
    for (const markup::Run& run : c.block.runs) {
        if (first) break;
        if (!run.verbatim) first = &run;
    }
    std::vector<std::size_t> style = first ? first->style : std::vector<std::size_t>{};
    // The expected style is cut to the same depth limit that check_nesting sets for the pieces,
    // keeping the outermost elements.
    if (style.size() > markup::kMaxStyleDepth) style.resize(markup::kMaxStyleDepth);
    // Atoms are left out because they may keep a style of their own in a fallback.
    for (const markup::Piece& piece : c.projection.pieces) {
        if (!piece.is_atom && piece.style != style) return "a fallback piece has another style";
    }
    return "";
}

}  // namespace detail

// Everything that is wrong with the projection, one line each.
inline std::string projection_faults(const ProjectionCheck& check) {
    std::string faults;
    // The list is built before the loop starts, so all checks run and one fault does not hide
    // another.
    for (const std::string& fault :
         {detail::check_text(check), detail::check_atoms(check), detail::check_utf8(check),
          detail::check_nesting(check), detail::check_whole_elements(check),
          detail::check_whole_elements_kept(check), detail::check_fallback_style(check)}) {
        if (!fault.empty()) faults += fault + "\n";
    }
    return faults;
}

}  // namespace nllb::testing
