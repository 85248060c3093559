#include "documents/epub/epub_document.h"

#include "documents/formats.h"

namespace nllb::documents {

EpubDocument::EpubDocument(std::string_view) { throw FormatError("this format is not read yet"); }

std::string EpubDocument::render(const std::vector<markup::Projection>&) const { return {}; }

}  // namespace nllb::documents
