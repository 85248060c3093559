// One pass over the items, left to right, keeping the chain of whole elements
// that are open, the way a writer keeps its open tags:
// - A whole element opens at the first text item that wants it and stays open
//   until its last text item (the items in between gain it); it then closes
//   and never opens again, so it is written once.
// - An item inside an open whole element's range gets that element's path and,
//   below it, whatever of its own style nests there; the rest of its style
//   (an element the source did not have inside the open one) is left off.
// - A whole element inside an ordinary one (a link in bold): the ordinary one
//   is outside it, and what is outside a whole element stays the same over
//   its range, so the words in that range gain the ordinary element too.
// - Two whole elements neither of which holds the other and whose ranges cross
//   (a text item wants one while the other is open): the open one keeps its
//   range when the newcomer still has text items after that range ends (the
//   newcomer opens there); otherwise the open one closes early, before the
//   newcomer, so that neither is lost. What an early-closed element still
//   held unopened (a whole element inside it whose text items all come after)
//   is lost: no placement keeps both when the newcomer's only word sits
//   between two that the same outer element must hold.
// - White space takes the settled style of the item before it (the first
//   item's, for white space at the start).
// - An atom never changes a range that text settled: it joins the open whole
//   elements on its own style (and stays inside them when they end at the text
//   before it), opens a whole element only when that element's first text item
//   is the next text item or no text has it, and is otherwise forced into the
//   open chain. A whole element that only atoms have closes at the first item
//   that is not one of its atoms.
#include "markup/style_settling.h"

#include <limits>

namespace nllb::markup {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

class Settling {
public:
    Settling(const StyleTree& tree, std::vector<Item>& items)
        : tree_(tree),
          items_(items),
          first_text_(tree.size(), kNone),
          last_text_(tree.size(), kNone),
          next_text_(items.size() + 1, kNone),
          opened_(tree.size()),
          closed_(tree.size()) {
        record_text_ranges();
    }

    void run() {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].kind != ItemKind::space) settle(i);
        }
        settle_spaces();
    }

private:
    void record_text_ranges() {
        for (std::size_t i = items_.size(); i > 0; --i) {
            next_text_[i - 1] = items_[i - 1].kind == ItemKind::text ? i - 1 : next_text_[i];
        }
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].kind != ItemKind::text) continue;
            for (std::size_t node = items_[i].node; node != StyleTree::kRoot;
                 node = tree_.parent(node)) {
                if (first_text_[node] == kNone) first_text_[node] = i;
                last_text_[node] = i;
            }
        }
    }

    bool ends_before(std::size_t node, std::size_t item) const {
        return last_text_[node] == kNone || last_text_[node] < item;
    }

    static bool on_path(const std::vector<std::size_t>& path, std::size_t depth, std::size_t node) {
        return depth == 0 || (depth <= path.size() && path[depth - 1] == node);
    }

    void close_innermost() {
        closed_[open_] = true;
        open_ = tree_.whole_parent(open_);
    }

    // The wanted path up to the first whole element the item may not open.
    std::vector<std::size_t> allowed_path(std::size_t item) const {
        std::vector<std::size_t> path = tree_.path(items_[item].node);
        const bool atom = items_[item].kind == ItemKind::atom;
        for (std::size_t i = 0; i < path.size(); ++i) {
            const std::size_t node = path[i];
            if (!tree_.whole(node) || (opened_[node] && !closed_[node])) continue;
            const bool atom_may_open =
                first_text_[node] == kNone || first_text_[node] == next_text_[item];
            if (closed_[node] || (atom && !atom_may_open)) {
                path.resize(i);
                break;
            }
        }
        return path;
    }

    void open_whole_elements(const std::vector<std::size_t>& path, std::size_t from) {
        for (std::size_t i = from; i < path.size(); ++i) {
            if (!tree_.whole(path[i])) continue;
            opened_[path[i]] = true;
            open_ = path[i];
        }
    }

    void settle(std::size_t item) {
        const bool atom = items_[item].kind == ItemKind::atom;
        const std::vector<std::size_t> wanted = tree_.path(items_[item].node);
        while (open_ != StyleTree::kRoot && ends_before(open_, item) &&
               !(atom && on_path(wanted, tree_.depth(open_), open_))) {
            close_innermost();
        }
        const std::vector<std::size_t> path = allowed_path(item);
        const std::size_t open_depth = tree_.depth(open_);
        if (on_path(path, open_depth, open_)) {
            open_whole_elements(path, open_depth);
            items_[item].node = path.empty() ? StyleTree::kRoot : path.back();
            return;
        }
        const std::vector<std::size_t> chain = tree_.path(open_);
        std::size_t common = 0;
        while (common < path.size() && common < chain.size() && path[common] == chain[common]) {
            ++common;
        }
        std::size_t newcomer = kNone;  // the innermost whole element the item would open
        for (std::size_t i = common; i < path.size(); ++i) {
            if (tree_.whole(path[i])) newcomer = path[i];
        }
        std::size_t outermost_open = kNone;  // of those the item is not inside
        for (std::size_t i = common; i < chain.size() && outermost_open == kNone; ++i) {
            if (tree_.whole(chain[i])) outermost_open = chain[i];
        }
        if (newcomer == kNone || atom || last_text_[newcomer] > last_text_[outermost_open]) {
            items_[item].node = open_;
            return;
        }
        while (open_ != tree_.whole_parent(outermost_open)) close_innermost();
        open_whole_elements(path, common);
        items_[item].node = path.back();
    }

    void settle_spaces() {
        std::size_t first = 0;
        while (first < items_.size() && items_[first].kind == ItemKind::space) ++first;
        std::size_t previous = first < items_.size() ? items_[first].node : StyleTree::kRoot;
        for (Item& item : items_) {
            if (item.kind == ItemKind::space) {
                item.node = previous;
            } else {
                previous = item.node;
            }
        }
    }

    const StyleTree& tree_;
    std::vector<Item>& items_;
    std::vector<std::size_t> first_text_;
    std::vector<std::size_t> last_text_;
    std::vector<std::size_t> next_text_;
    std::vector<bool> opened_;
    std::vector<bool> closed_;
    std::size_t open_ = StyleTree::kRoot;  // the innermost open whole element
};

}  // namespace

void settle_styles(const StyleTree& tree, std::vector<Item>& items) { Settling(tree, items).run(); }

}  // namespace nllb::markup
