// An e-book (.epub) as a document: each XHTML document its package file lists
// (the chapters, and the navigation document with its table of contents)
// read and written by the HTML path as XHTML (html/html_document.h), the
// book's titles and description in the package file's metadata, and the
// labels of an NCX table of contents, each a block of plain text. Every other
// entry of the zip package (the mimetype first and stored, the container,
// images, style sheets, fonts) is copied unchanged, and the package file and
// the NCX keep every byte but the texts translated.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document.h"
#include "documents/epub/epub_xml.h"
#include "documents/zip_package.h"
#include "html/html_document.h"

namespace nllb::documents {

class EpubDocument : public Document {
public:
    // Throws FormatError (documents/formats.h) for content that is not a book
    // this program can rewrite: not a zip package, no mimetype saying
    // application/epub+zip, no container or package file, an encrypted text
    // (DRM), a path out of the archive, an XML file that is not well formed,
    // declares entities or nests too deep.
    explicit EpubDocument(std::string_view bytes);
    ~EpubDocument() override;

    const std::vector<markup::Block>& blocks() const override { return blocks_; }
    std::string render(const std::vector<markup::Projection>& projections) const override;

private:
    struct ContentDocument {
        std::string name;
        std::unique_ptr<html::HtmlDocument> html;
        std::size_t first_block = 0;
    };
    // The package file or the NCX: texts of single elements.
    struct TextPart {
        std::string name;
        std::string bytes;
        std::vector<TextSlot> slots;
        std::vector<std::size_t> blocks;  // one for each slot
    };

    void add_texts(TextPart part, const pugi::xml_document& xml, const char* xpath);

    ZipPackage package_;
    std::vector<ContentDocument> documents_;
    std::vector<TextPart> text_parts_;
    std::vector<markup::Block> blocks_;
};

}  // namespace nllb::documents
