/*
 * Reads an OpenDocument package into translatable blocks and writes their projections back into a
 * package. The constructor opens and checks the package, then walks content.xml, styles.xml and
 * meta.xml in that order, adding a block for each paragraph or title with visible text. Each
 * part's list pairs a paragraph's position with its block's index. render copies each kept tree,
 * repeats the same walk on the copy and rewrites the paragraphs at the listed positions. Both
 * passes must list paragraphs identically, or translations land in the wrong place.
 */
#include "documents/odf/odf_document.h"

#include <pugixml.hpp>

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "documents/formats.h"
#include "documents/odf/odf_paragraphs.h"
#include "documents/office_xml.h"

namespace nllb::documents {
namespace {

constexpr std::string_view content_part = "content.xml";
constexpr std::string_view styles_part = "styles.xml";
constexpr std::string_view meta_part = "meta.xml";
constexpr std::string_view manifest_part = "META-INF/manifest.xml";

constexpr std::string_view mimetype_prefix = "application/vnd.oasis.opendocument.";

// The packages read here, by their mimetype's last word.
bool is_text_or_presentation(std::string_view kind) {
    // Whole words are compared, not beginnings: text-web also starts with "text" but is refused.
    return kind == "text" || kind == "text-template" || kind == "text-master" ||
           kind == "presentation" || kind == "presentation-template";
}

// What another mimetype names, for the refusal.
std::string described(std::string_view mimetype) {
    static const std::pair<std::string_view, std::string_view> kinds[] = {
        {"spreadsheet", "an OpenDocument spreadsheet (.ods)"},
        {"spreadsheet-template", "an OpenDocument spreadsheet template (.ots)"},
        {"graphics", "an OpenDocument drawing (.odg)"},
        {"graphics-template", "an OpenDocument drawing template (.otg)"},
        {"formula", "an OpenDocument formula (.odf)"},
        {"chart", "an OpenDocument chart (.odc)"},
        {"database", "an OpenDocument database (.odb)"},
        {"image", "an OpenDocument image (.odi)"},
        {"text-web", "an HTML document template (.oth)"},
    };
    if (mimetype.starts_with(mimetype_prefix)) {
        const std::string_view kind = mimetype.substr(mimetype_prefix.size());
        for (const auto& [name, description] : kinds)
            if (kind == name) return std::string(description);
    }
    // Shown as it is written, but for bytes a terminal would act on.
    std::string shown;
    // At most 100 bytes are shown, and each byte outside space to tilde becomes a question mark,
    // so a two-byte UTF-8 letter shows as two.
    for (const char c : mimetype.substr(0, 100)) shown += c >= ' ' && c <= '~' ? c : '?';
    return "a package of type \"" + shown + "\"";
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

ZipPackage open_package(std::string_view bytes) {
    const std::string file = "the OpenDocument file";
    if (bytes.empty()) throw FormatError(file + " is empty");
    // Tested before the zip signature, so that a flat file gets advice on how to save it and not
    // just the general message.
    if (bytes.starts_with("<?xml") || bytes.starts_with("<office:document"))
        throw FormatError(file +
                          " is a flat XML document (.fodt, .fodp), which is not read: save it as "
                          ".odt or .odp and try again");
    if (!bytes.starts_with("PK"))
        throw FormatError(file + "'s content is not a zip package, as an .odt or .odp is");
    try {
        ZipPackage package(bytes);
        // The mimetype entry is optional: without it, holding content.xml is enough to be
        // accepted.
        if (const std::optional<std::string> mimetype = package.read("mimetype")) {
            const std::string_view type = trimmed(*mimetype);
            const bool ours = type.starts_with(mimetype_prefix) &&
                              is_text_or_presentation(type.substr(mimetype_prefix.size()));
            if (!ours)
                throw FormatError(file + " is " + described(type) +
                                  ", not an OpenDocument text (.odt) or presentation (.odp)");
        }
        if (!package.contains(content_part))
            throw FormatError(file +
                              " holds no content.xml: it is not an OpenDocument text or "
                              "presentation");
        return package;
    } catch (const PackageError& error) {
        throw FormatError(file + " cannot be read: " + error.what());
    }
}

// How the loading of a part names the document in its messages.
OfficeFormat format_named_by(std::string_view mimetype) {
    const std::string_view kind = mimetype.starts_with(mimetype_prefix)
                                      ? mimetype.substr(mimetype_prefix.size())
                                      : std::string_view();
    // Beginnings are enough here, since open_package has refused the other kinds: text-master
    // gives .odt. An empty kind, from a package with no mimetype, takes the wording that covers
    // both.
    if (kind.starts_with("text")) return {".odt", "text document", content_part, {}, ".odt"};
    if (kind.starts_with("presentation")) return {".odp", "presentation", content_part, {}, ".odp"};
    return {".odt or .odp", "text document or presentation", content_part, {}, ".odt or .odp"};
}

// An encrypted package keeps its parts' bytes encrypted inside an ordinary
// zip; the manifest says which. Old office suites wrote the manifest with a
// DOCTYPE, which pugixml skips without loading anything, so it is not refused
// for one.
void refuse_encrypted(const ZipPackage& package) {
    const std::optional<std::string> manifest = package.read(manifest_part);
    if (!manifest) return;
    pugi::xml_document xml;
    if (!xml.load_buffer(manifest->data(), manifest->size(), pugi::parse_default,
                         pugi::encoding_utf8))
        throw FormatError("the OpenDocument file's META-INF/manifest.xml is not well-formed XML");
    std::size_t depth = 0;
    // The walk is a loop, not recursion, so a deeply nested manifest, which gets no depth check
    // here, costs no stack.
    for (pugi::xml_node node = xml.first_child(); node; node = next_node(node, xml, true, depth))
        if (std::string_view(node.name()) == "manifest:encryption-data")
            throw FormatError(
                "the OpenDocument file is encrypted (password-protected): save it without a "
                "password and try again");
}

pugi::xml_node title_of(const pugi::xml_document& meta) {
    return meta.document_element().child("office:meta").child("dc:title");
}

}  // namespace

struct OdfDocument::Part {
    enum class Kind { content, styles, meta };
    std::string name;
    Kind kind = Kind::content;
    // The source tree, left as loaded: render edits a copy, so it can be const and each call
    // starts from the source again.
    pugi::xml_document xml;
    // By position among the part's paragraphs, those with text, and their blocks.
    std::vector<std::pair<std::size_t, std::size_t>> listed;
};

namespace {

// The tree is passed apart from the part so that the constructor can walk the source and render
// its copy by one rule. In styles.xml only headers and footers count.
std::vector<pugi::xml_node> paragraphs_of(const OdfDocument::Part& part,
                                          const pugi::xml_document& xml) {
    return part.kind == OdfDocument::Part::Kind::styles ? odf::header_footer_paragraphs(xml)
                                                        : odf::paragraphs_under(xml);
}

}  // namespace

// Defined here because destroying the unique_ptrs needs Part complete, and the header only
// declares it.
OdfDocument::~OdfDocument() = default;

// Blocks are numbered across the parts: three content paragraphs with text, one page header and a
// title give blocks 0 to 2, 3 and 4. The projections given to render must keep this order.
OdfDocument::OdfDocument(std::string_view bytes) : package_(open_package(bytes)) {
    try {
        refuse_encrypted(package_);
        // The trimmed view points into a temporary string that lives until the end of this
        // statement; the format keeps no part of it, only literals and content_part.
        const OfficeFormat format =
            format_named_by(trimmed(package_.read("mimetype").value_or("")));
        const std::pair<std::string_view, Part::Kind> wanted[] = {
            {content_part, Part::Kind::content},
            {styles_part, Part::Kind::styles},
            {meta_part, Part::Kind::meta}};
        for (const auto& [name, kind] : wanted) {
            if (!package_.contains(name)) continue;
            auto part = std::make_unique<Part>();
            part->name = name;
            part->kind = kind;
            load_office_part(part->xml, package_, part->name, format);
            if (kind == Part::Kind::meta) {
                markup::Block block;
                std::string title;
                for (const pugi::xml_node child : title_of(part->xml).children())
                    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
                        title += child.value();
                block.runs.push_back({std::move(title), {}, false});
                if (!odf::has_visible_text(block)) continue;
                // The position is a filler: render finds the title through title_of and uses just
                // the block's index.
                part->listed.emplace_back(0, blocks_.size());
                blocks_.push_back(std::move(block));
            } else {
                const std::vector<pugi::xml_node> paragraphs = paragraphs_of(*part, part->xml);
                for (std::size_t i = 0; i < paragraphs.size(); ++i) {
                    // These nodes point into the source tree and are dropped; render reads the
                    // paragraph again to get the nodes of its copy.
                    odf::ParagraphNodes nodes;
                    markup::Block block = odf::read_paragraph(paragraphs[i], nodes);
                    if (!odf::has_visible_text(block)) continue;
                    // If content.xml has text in paragraphs 0 and 2 and none in 1, it lists (0, 0)
                    // and (2, 1): positions may skip, block indices do not.
                    part->listed.emplace_back(i, blocks_.size());
                    blocks_.push_back(std::move(block));
                }
            }
            // A part with nothing listed is dropped and so not rewritten. This also lets render
            // take a meta part's front entry without a check.
            if (!part->listed.empty()) parts_.push_back(std::move(part));
        }
    } catch (const PackageError& error) {
        throw FormatError(std::string("the OpenDocument file cannot be read: ") + error.what());
    }
}

namespace {

std::string projected_text(const markup::Projection& projection) {
    std::string text;
    for (const markup::Piece& piece : projection.pieces) text += piece.text;
    return text;
}

}  // namespace

std::string OdfDocument::render(const std::vector<markup::Projection>& projections) const {
    if (projections.size() != blocks_.size())
        throw std::invalid_argument(
            "an OpenDocument file is rendered from one projection per block");
    std::map<std::string, std::string> replaced;
    for (const std::unique_ptr<Part>& part : parts_) {
        pugi::xml_document xml;
        xml.reset(part->xml);
        if (part->kind == Part::Kind::meta) {
            // The whole title is the translation's, whatever pieces it came in.
            pugi::xml_node title = title_of(xml);
            // The title element exists, since a meta part is kept only when its title had visible
            // text.
            title.remove_children();
            title.append_child(pugi::node_pcdata)
                .set_value(projected_text(projections[part->listed.front().second]).c_str());
        } else {
            // Every paragraph is found before any is written: a paragraph
            // written moves the notes and frames that hold others, but the
            // nodes stay the same.
            const std::vector<pugi::xml_node> paragraphs = paragraphs_of(*part, xml);
            for (const auto& [index, block] : part->listed) {
                odf::ParagraphNodes nodes;
                // The copy's paragraph reads to the same numbering as the source's, so the element
                // and atom indices in the projection fit these nodes.
                odf::read_paragraph(paragraphs[index], nodes);
                odf::write_paragraph(paragraphs[index], nodes, projections[block]);
            }
        }
        replaced.emplace(part->name, saved(xml));
    }
    return package_.write(replaced);
}

}  // namespace nllb::documents
