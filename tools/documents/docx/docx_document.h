// A Word document (.docx) as a document: the paragraphs of its body, headers,
// footers, footnotes, endnotes and comments as blocks, and the title in its
// properties. A run's properties (w:rPr) are a style, a hyperlink, a tracked
// insertion or a smart tag a whole element; tabs, breaks, drawings, note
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

// XML elements nested deeper than this are refused: Word nests tables in
// tables, but never hundreds deep.
inline constexpr std::size_t max_docx_depth = 256;

class DocxDocument : public Document {
public:
    // Throws FormatError (documents/formats.h) for content that is not a Word
    // document: not a zip, no word/document.xml, an encrypted document, a part
    // with a DTD, nested too deep or not well formed; PackageError for an
    // archive the package refuses.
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
