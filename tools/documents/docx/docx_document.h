// A Word document (.docx) as a document: the paragraphs of its body, headers,
// footers, footnotes, endnotes, comments and text boxes as blocks, and the
// title in its properties. A run's properties (w:rPr) are a style, a
// hyperlink, a tracked insertion, a smart tag or an inline content control a
// whole element; tabs, breaks, drawings (their text boxes aside), note
// references, fields, bookmarks and anything else inside a paragraph that is
// not plain text are atoms written back as they came. Every other part of the
// package is copied unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document.h"
#include "documents/zip_package.h"

namespace nllb::documents {

class DocxDocument : public Document {
public:
    // Throws FormatError (documents/formats.h) for content that is not a Word
    // document: not a zip or an archive the package refuses, no
    // word/document.xml, an encrypted document, a part with a DTD, nested
    // deeper than max_office_xml_depth (documents/office_xml.h) or not well
    // formed.
    explicit DocxDocument(std::string_view bytes);
    ~DocxDocument() override;

    const std::vector<markup::Block>& blocks() const override { return blocks_; }
    std::string render(const std::vector<markup::Projection>& projections) const override;

    struct Part;

private:
    ZipPackage package_;
    std::vector<std::unique_ptr<Part>> parts_;
    std::vector<markup::Block> blocks_;
};

}  // namespace nllb::documents
