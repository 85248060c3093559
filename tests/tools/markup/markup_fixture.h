// Blocks written as markup for readable cases: "<b>", "<i>"... are ordinary
// elements, a name starting with "a" is a whole one, text inside "<code>" is a
// verbatim run, "<img7/>" is an atom with id 7. A projection is written back
// the same way, opening and closing elements as the style changes from piece
// to piece, as a format's writer would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::testing {

struct MarkupBlock {
    markup::Block block;
    std::vector<std::string> names;  // per element
};

inline MarkupBlock block_from_markup(const std::string& markup) {
    MarkupBlock result;
    std::vector<std::size_t> open;
    std::size_t verbatim_depth = 0;
    std::size_t plain_size = 0;
    for (std::size_t at = 0; at < markup.size();) {
        if (markup[at] != '<') {
            const std::size_t end = std::min(markup.find('<', at), markup.size());
            const std::string text = markup.substr(at, end - at);
            result.block.runs.push_back({text, open, verbatim_depth > 0});
            plain_size += text.size();
            at = end;
            continue;
        }
        const std::size_t close = markup.find('>', at);
        if (close == std::string::npos) throw std::invalid_argument("unclosed tag");
        const std::string tag = markup.substr(at + 1, close - at - 1);
        at = close + 1;
        if (tag.back() == '/') {
            const std::size_t id = std::stoul(tag.substr(3, tag.size() - 4));
            result.block.atoms.push_back({plain_size, id, open});
        } else if (tag.front() == '/') {
            if (result.names[open.back()] == "code") --verbatim_depth;
            open.pop_back();
        } else {
            open.push_back(result.names.size());
            result.names.push_back(tag);
            result.block.elements.push_back({tag.front() == 'a'});
            if (tag == "code") ++verbatim_depth;
        }
    }
    return result;
}

inline std::string markup_from_projection(const MarkupBlock& source,
                                          const markup::Projection& projection) {
    std::string out;
    std::vector<std::size_t> open;
    const auto close_to = [&](std::size_t depth) {
        while (open.size() > depth) {
            out += "</" + source.names.at(open.back()) + ">";
            open.pop_back();
        }
    };
    for (const markup::Piece& piece : projection.pieces) {
        std::size_t common = 0;
        while (common < open.size() && common < piece.style.size() &&
               open[common] == piece.style[common]) {
            ++common;
        }
        close_to(common);
        for (std::size_t i = common; i < piece.style.size(); ++i) {
            out += "<" + source.names.at(piece.style[i]) + ">";
            open.push_back(piece.style[i]);
        }
        out += piece.is_atom ? "<img" + std::to_string(piece.atom) + "/>" : piece.text;
    }
    close_to(0);
    return out;
}

// Pairs of (target text, source text), each found at its first occurrence.
using WordPairs = std::vector<std::pair<std::string, std::string>>;

inline std::vector<markup::AlignedPiece> alignment_of(const std::string& source,
                                                      const std::string& target,
                                                      const WordPairs& pairs) {
    std::vector<markup::AlignedPiece> alignment;
    for (const auto& [to, from] : pairs) {
        const std::size_t t = target.find(to);
        const std::size_t s = source.find(from);
        if (t == std::string::npos || s == std::string::npos) {
            throw std::invalid_argument("no such word: " + (t == std::string::npos ? to : from));
        }
        alignment.push_back({{t, t + to.size()}, {s, s + from.size()}});
    }
    return alignment;
}

}  // namespace nllb::testing
