#include "documents/odf/odf_paragraphs.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "documents/office_xml.h"

namespace nllb::documents::odf {
namespace {

bool is_paragraph(pugi::xml_node node) { return named(node, "text:p") || named(node, "text:h"); }

bool is_text(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Atoms that are white space themselves: the words on their sides stay
// apart for the translator, and the translation's own space beside one is
// left out so as not to show two.
bool is_spacing(pugi::xml_node node) {
    return named(node, "text:s") || named(node, "text:tab") || named(node, "text:line-break");
}

// A span's identity: spans with the same attributes in the same element are
// one style (the office programs split runs for reasons a reader never sees).
std::string attributes_of(pugi::xml_node node) {
    std::string key;
    for (const pugi::xml_attribute attribute : node.attributes()) {
        key += attribute.name();
        key += '\0';
        key += attribute.value();
        key += '\0';
    }
    return key;
}

class ParagraphReader {
public:
    ParagraphReader(markup::Block& block, ParagraphNodes& nodes) : block_(block), nodes_(nodes) {}

    // Spans and links nest no deeper than the part's depth limit.
    void read_children(pugi::xml_node parent, const std::vector<std::size_t>& outer,
                       std::size_t container) {
        for (pugi::xml_node child : parent.children()) {
            if (is_text(child)) {
                // Text outside every span and link is a style too, one that
                // writes no element, so that a space the projection leaves
                // unstyled borrows its neighbour's spans, never another's.
                if (!outer.empty()) {
                    add_text(child.value(), outer);
                } else {
                    if (!plain_) plain_ = add_element(false, pugi::xml_node());
                    add_text(child.value(), {*plain_});
                }
            } else if (named(child, "text:span")) {
                const auto key = std::make_pair(container, attributes_of(child));
                auto found = spans_.find(key);
                if (found == spans_.end())
                    found = spans_.emplace(key, add_element(false, child)).first;
                std::vector<std::size_t> style = outer;
                style.push_back(found->second);
                read_children(child, style, found->second + 1);
            } else if (named(child, "text:a")) {
                std::vector<std::size_t> style = outer;
                style.push_back(add_element(true, child));
                read_children(child, style, style.back() + 1);
            } else {
                add_atom(child, outer);
            }
        }
    }

private:
    std::size_t add_element(bool whole, pugi::xml_node node) {
        nodes_.elements.push_back(node);
        block_.elements.push_back({whole});
        return block_.elements.size() - 1;
    }

    void add_atom(pugi::xml_node node, const std::vector<std::size_t>& style) {
        block_.atoms.push_back({size_, nodes_.atoms.size(), style});
        nodes_.atoms.push_back(node);
        const bool spacing = is_spacing(node);
        nodes_.spacing.push_back(spacing);
        if (spacing && last_ != ' ') {
            separator_ = true;
            last_ = ' ';
        }
    }

    // White space as the office programs show it: any run of spaces, tabs
    // and line feeds one space, none at the start of the paragraph.
    void add_text(std::string_view raw, const std::vector<std::size_t>& style) {
        std::string text;
        for (const char c : raw) {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (space && last_ == ' ') continue;
            text += space ? ' ' : c;
            last_ = space ? ' ' : c;
        }
        if (text.empty()) return;
        if (separator_) {
            block_.runs.push_back({" ", style, false});
            size_ += 1;
            separator_ = false;
        }
        size_ += text.size();
        block_.runs.push_back({std::move(text), style, false});
    }

    markup::Block& block_;
    ParagraphNodes& nodes_;
    std::size_t size_ = 0;
    char last_ = ' ';
    bool separator_ = false;  // a space to put before the next word
    std::map<std::pair<std::size_t, std::string>, std::size_t> spans_;
    std::optional<std::size_t> plain_;
};

// The spans (not the links) of a style, outermost first, up to its first link.
std::vector<std::size_t> spans_before_link(const std::vector<std::size_t>& style,
                                           const ParagraphNodes& nodes) {
    std::vector<std::size_t> spans;
    for (const std::size_t element : style) {
        if (element >= nodes.elements.size() || named(nodes.elements[element], "text:a")) break;
        spans.push_back(element);
    }
    return spans;
}

}  // namespace

std::vector<pugi::xml_node> paragraphs_under(pugi::xml_node root) {
    std::vector<pugi::xml_node> found;
    std::size_t depth = 0;
    for (pugi::xml_node node = root.first_child(); node;) {
        if (is_paragraph(node)) found.push_back(node);
        node = next_node(node, root, !named(node, "text:tracked-changes"), depth);
    }
    return found;
}

std::vector<pugi::xml_node> header_footer_paragraphs(pugi::xml_node root) {
    std::vector<pugi::xml_node> found;
    std::size_t depth = 0;
    for (pugi::xml_node node = root.first_child(); node;) {
        const std::string_view name = node.type() == pugi::node_element ? node.name() : "";
        const bool furniture = name == "style:header" || name == "style:footer" ||
                               name == "style:header-left" || name == "style:footer-left" ||
                               name == "style:header-first" || name == "style:footer-first";
        if (furniture) {
            const std::vector<pugi::xml_node> inside = paragraphs_under(node);
            found.insert(found.end(), inside.begin(), inside.end());
        }
        node = next_node(node, root, !furniture, depth);
    }
    return found;
}

markup::Block read_paragraph(pugi::xml_node paragraph, ParagraphNodes& nodes) {
    nodes = {};
    markup::Block block;
    ParagraphReader(block, nodes).read_children(paragraph, {}, 0);
    return block;
}

bool has_visible_text(const markup::Block& block) {
    for (const markup::Run& run : block.runs)
        if (run.text.find_first_not_of(' ') != std::string::npos) return true;
    return false;
}

void write_paragraph(pugi::xml_node paragraph, const ParagraphNodes& nodes,
                     const markup::Projection& projection) {
    std::vector<pugi::xml_node> old_children;
    for (pugi::xml_node child : paragraph.children()) old_children.push_back(child);
    const std::set<pugi::xml_node> atoms(nodes.atoms.begin(), nodes.atoms.end());

    // Text the projection left outside every element (the spaces between
    // words aligned one by one) takes the spans of the text before it, or
    // after it: a space in another font size shows.
    const std::vector<markup::Piece>& pieces = projection.pieces;
    std::vector<std::vector<std::size_t>> styles(pieces.size());
    std::vector<std::size_t> last;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        styles[i] = pieces[i].style;
        if (pieces[i].is_atom) continue;
        if (styles[i].empty()) styles[i] = last;
        else last = spans_before_link(styles[i], nodes);
    }
    last.clear();
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (pieces[i].is_atom) continue;
        if (!pieces[i].style.empty()) last = spans_before_link(pieces[i].style, nodes);
        else if (styles[i].empty()) styles[i] = last;
    }

    const auto spacing_atom = [&](std::size_t i) {
        return i < pieces.size() && pieces[i].is_atom && pieces[i].atom < nodes.spacing.size() &&
               nodes.spacing[pieces[i].atom];
    };
    std::vector<bool> placed(nodes.atoms.size(), false);
    // The elements open around the current piece, outermost first, and the
    // nodes written for them.
    std::vector<std::pair<std::size_t, pugi::xml_node>> open;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const markup::Piece& piece = pieces[i];
        std::vector<std::size_t> style;
        for (const std::size_t element : styles[i])
            if (element < nodes.elements.size() && nodes.elements[element])
                style.push_back(element);
        std::size_t kept = 0;
        while (kept < open.size() && kept < style.size() && open[kept].first == style[kept]) ++kept;
        open.resize(kept);
        for (std::size_t e = kept; e < style.size(); ++e) {
            const pugi::xml_node source = nodes.elements[style[e]];
            pugi::xml_node written =
                (open.empty() ? paragraph : open.back().second).append_child(source.name());
            for (const pugi::xml_attribute attribute : source.attributes())
                written.append_copy(attribute);
            open.emplace_back(style[e], written);
        }
        pugi::xml_node target = open.empty() ? paragraph : open.back().second;
        if (piece.is_atom) {
            if (piece.atom < nodes.atoms.size() && !placed[piece.atom]) {
                target.append_move(nodes.atoms[piece.atom]);
                placed[piece.atom] = true;
            }
            continue;
        }
        std::string_view text = piece.text;
        if (i > 0 && spacing_atom(i - 1))
            text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
        if (spacing_atom(i + 1)) {
            const std::size_t end = text.find_last_not_of(' ');
            text = text.substr(0, end == std::string_view::npos ? 0 : end + 1);
        }
        if (text.empty()) continue;
        target.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
    }
    // An atom the projection left out (it never does) still comes back, at
    // the end: it may hold other paragraphs.
    for (std::size_t atom = 0; atom < nodes.atoms.size(); ++atom)
        if (!placed[atom]) paragraph.append_move(nodes.atoms[atom]);
    // What was there before, but for the atoms moved into the new content.
    for (const pugi::xml_node child : old_children)
        if (!atoms.contains(child)) paragraph.remove_child(child);
}

}  // namespace nllb::documents::odf
