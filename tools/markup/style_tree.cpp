#include "markup/style_tree.h"

#include <algorithm>

namespace nllb::markup {

namespace {

// Only the first kMaxStyleDepth elements of a style can ever be used.
std::size_t usable_length(const std::vector<std::size_t>& style) {
    return std::min(style.size(), kMaxStyleDepth);
}

}  // namespace

StyleTree::StyleTree(const Block& block) {
    // Element indices are the caller's and may be anything, so nodes are their
    // sorted distinct values: a binary search, never a table as large as the
    // largest index, and node order is document order.
    for (const Run& run : block.runs) {
        elements_.insert(elements_.end(), run.style.begin(),
                         run.style.begin() + usable_length(run.style));
    }
    for (const Atom& atom : block.atoms) {
        elements_.insert(elements_.end(), atom.style.begin(),
                         atom.style.begin() + usable_length(atom.style));
    }
    std::sort(elements_.begin(), elements_.end());
    elements_.erase(std::unique(elements_.begin(), elements_.end()), elements_.end());
    parents_.assign(elements_.size(), kRoot);
    depths_.assign(elements_.size(), 0);
    whole_.resize(elements_.size());
    for (std::size_t node = 0; node < elements_.size(); ++node) {
        // An index past Block::elements names nothing the caller described:
        // an ordinary element, so it can never be the reason for a conflict.
        whole_[node] =
            elements_[node] < block.elements.size() && block.elements[elements_[node]].whole;
    }
    run_nodes_.reserve(block.runs.size());
    for (const Run& run : block.runs) run_nodes_.push_back(node_of(run.style));
    atom_nodes_.reserve(block.atoms.size());
    for (const Atom& atom : block.atoms) atom_nodes_.push_back(node_of(atom.style));
}

std::size_t StyleTree::node_of(const std::vector<std::size_t>& style) {
    std::size_t current = kRoot;
    for (std::size_t i = 0; i < usable_length(style); ++i) {
        const std::size_t node = static_cast<std::size_t>(
            std::lower_bound(elements_.begin(), elements_.end(), style[i]) - elements_.begin());
        if (depths_[node] == 0) {
            parents_[node] = current;
            depths_[node] = depth(current) + 1;
        } else if (parents_[node] != current) {
            break;
        }
        current = node;
    }
    return current;
}

std::vector<std::size_t> StyleTree::path(std::size_t node) const {
    std::vector<std::size_t> nodes(depth(node));
    for (std::size_t i = nodes.size(); i > 0; --i) {
        nodes[i - 1] = node;
        node = parents_[node];
    }
    return nodes;
}

std::vector<std::size_t> StyleTree::style(std::size_t node) const {
    std::vector<std::size_t> indices = path(node);
    for (std::size_t& index : indices) index = elements_[index];
    return indices;
}

bool StyleTree::holds(std::size_t ancestor, std::size_t node) const {
    if (ancestor == kRoot) return true;
    while (depth(node) > depth(ancestor)) node = parents_[node];
    return node == ancestor;
}

std::size_t StyleTree::whole_parent(std::size_t node) const {
    for (node = parents_[node]; node != kRoot; node = parents_[node]) {
        if (whole_[node]) return node;
    }
    return kRoot;
}

}  // namespace nllb::markup
