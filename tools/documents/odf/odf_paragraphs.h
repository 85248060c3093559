// The paragraphs (text:p, text:h) of an OpenDocument XML part as blocks, and
// each paragraph written back from its block's projection. A text:span is a
// style, a text:a a whole element (a link); everything else inside a
// paragraph (spaces, tabs, line breaks, fields, bookmarks, notes, frames) is
// an atom, moved back into place as it came. A paragraph inside an atom (a
// note's body, a text box in a frame) is a paragraph of its own.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::documents::odf {

// The paragraphs under root in document order, an outer paragraph before
// those nested in it; deleted text kept for tracked changes is left alone.
std::vector<pugi::xml_node> paragraphs_under(pugi::xml_node root);

// The paragraphs of the page headers and footers under root (styles.xml's
// master pages), in document order.
std::vector<pugi::xml_node> header_footer_paragraphs(pugi::xml_node root);

// The nodes a paragraph's block numbers: its elements and atoms by index.
struct ParagraphNodes {
    std::vector<pugi::xml_node> elements;  // no node: the paragraph's own text, in no span
    std::vector<pugi::xml_node> atoms;
    std::vector<bool> spacing;  // by atom: a space, a tab or a line break
};

// The paragraph's block; nodes gets what its indices stand for. Reading the
// same paragraph twice gives the same numbering.
markup::Block read_paragraph(pugi::xml_node paragraph, ParagraphNodes& nodes);

// Replaces the paragraph's content with the projection: new spans and links
// copied from the elements' attributes around the text, the atoms moved in.
// nodes is what read_paragraph gave for this paragraph.
void write_paragraph(pugi::xml_node paragraph, const ParagraphNodes& nodes,
                     const markup::Projection& projection);

bool has_visible_text(const markup::Block& block);

}  // namespace nllb::documents::odf
