// An OpenDocument text or presentation (.odt, .odp) as a document: the
// paragraphs and headings of content.xml wherever they stand (body, lists,
// table cells, frames and text boxes, shapes, notes, speaker notes), those
// of the page headers and footers in styles.xml, and the title in meta.xml
// (documents/odf/odf_paragraphs.h says what a paragraph's block holds).
// Every other part, the manifest and the uncompressed mimetype first among
// them, is copied unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document.h"
#include "documents/zip_package.h"

namespace nllb::documents {

class OdfDocument : public Document {
public:
    // Throws FormatError (documents/formats.h) saying what was wrong: not a
    // zip, another kind of package (a spreadsheet, a drawing, ...), no
    // content.xml, an encrypted document, a part with a DTD, nested deeper
    // than max_office_xml_depth (documents/office_xml.h) or not well formed,
    // or an archive the package refuses.
    explicit OdfDocument(std::string_view bytes);
    ~OdfDocument() override;

    const std::vector<markup::Block>& blocks() const override { return blocks_; }
    std::string render(const std::vector<markup::Projection>& projections) const override;

    struct Part;

private:
    ZipPackage package_;
    std::vector<std::unique_ptr<Part>> parts_;
    std::vector<markup::Block> blocks_;
};

}  // namespace nllb::documents
