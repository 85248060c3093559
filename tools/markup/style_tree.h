// The block's elements as one tree, read from the styles of its runs and
// atoms, so that a style is one node (its innermost element) and nesting
// questions are walks up at most kMaxStyleDepth parents.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::markup {

class StyleTree {
public:
    // The node of an empty style: outside every element.
    static constexpr std::size_t kRoot = std::numeric_limits<std::size_t>::max();

    // An element's parent is the element before it in the first style that
    // holds it (runs first, then atoms). A later style that disagrees is cut
    // before the element it disagrees on: a caller's malformed style loses its
    // inner elements instead of making the tree a graph.
    explicit StyleTree(const Block& block);

    std::size_t run_node(std::size_t run) const { return run_nodes_[run]; }
    std::size_t atom_node(std::size_t atom) const { return atom_nodes_[atom]; }

    std::size_t size() const { return elements_.size(); }
    std::size_t parent(std::size_t node) const { return parents_[node]; }
    std::size_t depth(std::size_t node) const { return node == kRoot ? 0 : depths_[node]; }
    bool whole(std::size_t node) const { return whole_[node]; }

    // The nodes from the outermost to `node`; empty for the root.
    std::vector<std::size_t> path(std::size_t node) const;
    // The same as Block::elements indices: a piece's style.
    std::vector<std::size_t> style(std::size_t node) const;
    // Whether `ancestor` is `node` or one of its ancestors (the root is one of
    // every node's).
    bool holds(std::size_t ancestor, std::size_t node) const;
    // The nearest whole element strictly outside `node`, or kRoot.
    std::size_t whole_parent(std::size_t node) const;

private:
    std::size_t node_of(const std::vector<std::size_t>& style);

    std::vector<std::size_t> elements_;  // node -> element index, ascending
    std::vector<std::size_t> parents_;
    std::vector<std::size_t> depths_;  // 0 until the node is first seen
    std::vector<bool> whole_;
    std::vector<std::size_t> run_nodes_;
    std::vector<std::size_t> atom_nodes_;
};

}  // namespace nllb::markup
