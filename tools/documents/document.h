// A document taken apart for translation: its text as blocks of styled runs
// (markup/markup_projection.h) and the way back to the same document with
// each block's projected translation in place. Every file format (HTML,
// subtitles, office documents, e-books) is one implementation; the programs
// translate any of them through translate_blocks (document_translation.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::documents {

class Document {
public:
    virtual ~Document() = default;
    // What to translate, in document order; a block's markup::plain_text is
    // what the translator reads.
    virtual const std::vector<markup::Block>& blocks() const = 0;
    // The document's bytes with block i written from projections[i] (one per
    // block), everything else as it came.
    virtual std::string render(const std::vector<markup::Projection>& projections) const = 0;
};

}  // namespace nllb::documents
