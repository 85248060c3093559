// An HTML file as a document: html/html_document.h's blocks and writing.
#pragma once

#include <string>
#include <string_view>

#include "documents/document.h"
#include "html/html_document.h"

namespace nllb::documents {

class HtmlFile : public Document {
public:
    // Throws html::HtmlError for HTML the document refuses.
    explicit HtmlFile(std::string_view bytes) : html_(bytes) {}
    const std::vector<markup::Block>& blocks() const override { return html_.blocks(); }
    std::string render(const std::vector<markup::Projection>& projections) const override {
        return html_.render(projections);
    }

private:
    html::HtmlDocument html_;
};

}  // namespace nllb::documents
