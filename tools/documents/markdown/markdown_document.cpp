#include "documents/markdown/markdown_document.h"

#include "documents/formats.h"

namespace nllb::documents {

MarkdownDocument::MarkdownDocument(std::string_view) { throw FormatError("this format is not read yet"); }

std::string MarkdownDocument::render(const std::vector<markup::Projection>&) const { return {}; }

}  // namespace nllb::documents
