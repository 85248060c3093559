// A PowerPoint presentation (.pptx) as a document: the paragraphs (a:p) of
// its slides, each slide followed by its speaker notes, table cells included,
// and the title in its properties. A run's properties (a:rPr) are a style,
// made a whole element by a link in them; line breaks, fields (slide
// numbers, dates), empty runs and anything else inside a paragraph that is
// not a run are atoms written back as they came. Layouts, masters, media and
// every other part of the package are copied unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document.h"
#include "documents/zip_package.h"

namespace nllb::documents {

class PptxDocument : public Document {
public:
    // Throws FormatError (documents/formats.h) for content that is not a
    // presentation: not a zip or an archive the package refuses, no
    // ppt/presentation.xml, an encrypted file, a part with a DTD, nested
    // deeper than max_office_xml_depth (documents/office_xml.h) or not well
    // formed.
    explicit PptxDocument(std::string_view bytes);
    ~PptxDocument() override;

    const std::vector<markup::Block>& blocks() const override { return blocks_; }
    std::string render(const std::vector<markup::Projection>& projections) const override;

    struct Part;

private:
    ZipPackage package_;
    std::vector<std::unique_ptr<Part>> parts_;
    std::vector<markup::Block> blocks_;
};

}  // namespace nllb::documents
