// The block's plain text with where each run starts in it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::markup {

struct SourceText {
    std::string text;
    std::vector<std::size_t> run_starts;

    explicit SourceText(const Block& block) {
        run_starts.reserve(block.runs.size());
        for (const Run& run : block.runs) {
            run_starts.push_back(text.size());
            text += run.text;
        }
    }

    // The run holding `byte` (< text.size()): the last run starting at or
    // before it, which passes over the empty runs that start there too.
    std::size_t run_at(std::size_t byte) const {
        const auto after = std::upper_bound(run_starts.begin(), run_starts.end(), byte);
        return static_cast<std::size_t>(after - run_starts.begin()) - 1;
    }

    // Atom offsets clamped to the text and made non-decreasing, so that a
    // caller's unsorted atoms still come back in the order given.
    std::vector<std::size_t> atom_offsets(const Block& block) const {
        std::vector<std::size_t> offsets;
        offsets.reserve(block.atoms.size());
        std::size_t floor = 0;
        for (const Atom& atom : block.atoms) {
            floor = std::max(floor, std::min(atom.offset, text.size()));
            offsets.push_back(floor);
        }
        return offsets;
    }
};

}  // namespace nllb::markup
