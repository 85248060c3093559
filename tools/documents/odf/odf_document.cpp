#include "documents/odf/odf_document.h"

#include "documents/formats.h"

namespace nllb::documents {

OdfDocument::OdfDocument(std::string_view) { throw FormatError("this format is not read yet"); }

std::string OdfDocument::render(const std::vector<markup::Projection>&) const { return {}; }

}  // namespace nllb::documents
