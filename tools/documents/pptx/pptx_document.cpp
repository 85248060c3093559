#include "documents/pptx/pptx_document.h"

#include "documents/formats.h"

namespace nllb::documents {

PptxDocument::PptxDocument(std::string_view) { throw FormatError("this format is not read yet"); }

std::string PptxDocument::render(const std::vector<markup::Projection>&) const { return {}; }

}  // namespace nllb::documents
