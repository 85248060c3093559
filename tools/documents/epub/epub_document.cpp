#include "documents/epub/epub_document.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "documents/epub/epub_layout.h"
#include "documents/formats.h"
#include "documents/office_xml.h"

namespace nllb::documents {
namespace {

// The book's titles and descriptions (dc:title, dc:description) in the
// package file's metadata.
constexpr const char* metadata_texts =
    "/*[local-name()='package']/*[local-name()='metadata']//*[local-name()='title' or "
    "local-name()='description']";
// The NCX's title and every label of its navigation map, page list and lists.
constexpr const char* ncx_texts =
    "//*[local-name()='text'][parent::*[local-name()='navLabel' or local-name()='docTitle']]";

ZipPackage open_package(std::string_view bytes) {
    if (bytes.empty()) throw FormatError("the .epub file is empty");
    if (!bytes.starts_with("PK"))
        throw FormatError("the .epub file's content is not a zip package, as an .epub is");
    try {
        return ZipPackage(bytes);
    } catch (const PackageError& error) {
        throw FormatError(std::string("the .epub file cannot be read: ") + error.what());
    }
}

bool has_visible_text(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// Before any chapter is parsed: inflating them all costs far less than
// parsing one.
void check_chapter_sizes(const ZipPackage& package, const std::vector<std::string>& chapters) {
    std::size_t xhtml_bytes = 0, tags = 0;
    for (const std::string& name : chapters) {
        const std::optional<std::string> xhtml = package.read(name);
        if (!xhtml) throw FormatError("the .epub file holds no " + name);
        xhtml_bytes += xhtml->size();
        tags += static_cast<std::size_t>(std::count(xhtml->begin(), xhtml->end(), '<'));
        if (xhtml_bytes > max_epub_xhtml_bytes || tags > max_epub_tags)
            throw FormatError("the .epub file's chapters hold more than " +
                              std::to_string(max_epub_xhtml_bytes >> 20) + " MiB of XHTML or " +
                              std::to_string(max_epub_tags) + " tags together");
    }
}

}  // namespace

EpubDocument::~EpubDocument() = default;

EpubDocument::EpubDocument(std::string_view bytes) : package_(open_package(bytes)) {
    std::string current;
    try {
        EpubLayout layout = read_epub_layout(package_);
        current = layout.package_file;
        pugi::xml_document opf;
        load_epub_xml(opf, layout.package_bytes, layout.package_file);
        add_texts({layout.package_file, std::move(layout.package_bytes), {}, {}}, opf,
                  metadata_texts);
        check_chapter_sizes(package_, layout.content_documents);
        for (const std::string& name : layout.content_documents) {
            current = name;
            const std::optional<std::string> xhtml = package_.read(name);
            if (!xhtml) throw FormatError("the .epub file holds no " + name);
            ContentDocument document{
                name, std::make_unique<html::HtmlDocument>(*xhtml, html::Syntax::xhtml),
                blocks_.size()};
            if (document.html->blocks().empty()) continue;
            blocks_.insert(blocks_.end(), document.html->blocks().begin(),
                           document.html->blocks().end());
            documents_.push_back(std::move(document));
        }
        if (layout.ncx) {
            current = *layout.ncx;
            std::optional<std::string> ncx = package_.read(*layout.ncx);
            pugi::xml_document xml;
            load_epub_xml(xml, *ncx, *layout.ncx);
            add_texts({*layout.ncx, std::move(*ncx), {}, {}}, xml, ncx_texts);
        }
    } catch (const PackageError& error) {
        throw FormatError(std::string("the .epub file cannot be read: ") + error.what());
    } catch (const html::HtmlError& error) {
        throw FormatError("the .epub file's " + current + " cannot be read: " + error.what());
    }
}

void EpubDocument::add_texts(TextPart part, const pugi::xml_document& xml, const char* xpath) {
    for (const pugi::xpath_node& found : xml.select_nodes(xpath)) {
        std::optional<TextSlot> slot = text_slot(found.node(), part.bytes);
        if (!slot || !has_visible_text(slot->text)) continue;
        markup::Block block;
        block.runs.push_back({slot->text, {}, false});
        part.blocks.push_back(blocks_.size());
        part.slots.push_back(std::move(*slot));
        blocks_.push_back(std::move(block));
    }
    if (!part.slots.empty()) text_parts_.push_back(std::move(part));
}

std::string EpubDocument::render(const std::vector<markup::Projection>& projections) const {
    if (projections.size() != blocks_.size())
        throw std::invalid_argument("an .epub document is rendered from one projection per block");
    std::map<std::string, std::string> replaced;
    for (const ContentDocument& document : documents_) {
        const auto first = projections.begin() + static_cast<std::ptrdiff_t>(document.first_block);
        const std::vector<markup::Projection> own(
            first, first + static_cast<std::ptrdiff_t>(document.html->blocks().size()));
        replaced.emplace(document.name, document.html->render(own));
    }
    for (const TextPart& part : text_parts_) {
        std::vector<TextReplacement> replacements;
        for (std::size_t i = 0; i < part.slots.size(); ++i) {
            std::string text = text_of(projections[part.blocks[i]]);
            // A text the model gave no words for keeps its own.
            if (has_visible_text(text)) replacements.push_back({part.slots[i], std::move(text)});
        }
        replaced.emplace(part.name, replace_texts(part.bytes, std::move(replacements)));
    }
    return package_.write(replaced);
}

}  // namespace nllb::documents
