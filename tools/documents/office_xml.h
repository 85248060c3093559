// What the office formats' zip-and-XML files (.docx, .pptx, .odt, .odp)
// share: opening the zip package with the refusals every such file gets
// (empty, encrypted, not a zip, no main part), loading one of its XML parts
// safely (no DTD, well formed, nested no deeper than a limit), and walking a
// part in document order.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/zip_package.h"
#include "markup/markup_projection.h"

namespace nllb::documents {

// XML elements nested deeper than this are refused: Word nests tables in
// tables and PowerPoint groups in groups, but never hundreds deep.
inline constexpr std::size_t max_office_xml_depth = 256;

// How the messages name a format and what they advise.
struct OfficeFormat {
    std::string_view extension;     // ".docx"
    std::string_view kind;          // "Word document"
    std::string_view main_part;     // "word/document.xml"
    std::string_view old_binary;    // "an old binary Word file"
    std::string_view alternatives;  // ".docx or .odt"
};

// The package of an office file. Throws FormatError (documents/formats.h)
// naming what was wrong: empty, encrypted or an old binary file, not a zip,
// an archive ZipPackage refuses, or no main part.
ZipPackage open_office_package(std::string_view bytes, const OfficeFormat& format);

// How load_xml treats a <!DOCTYPE>.
enum class DoctypeRule {
    refused,
    // A document type that only names its DTD, with no declarations of its
    // own (no internal subset, where entities are declared), is passed
    // over: pugixml never loads the DTD it names.
    name_only,
};

// Parses bytes (UTF-8) into xml: the rules every XML file the programs read
// follows. Throws FormatError naming `what` for a DTD the rule refuses, XML
// that is not well formed or that nests deeper than max_office_xml_depth.
void load_xml(pugi::xml_document& xml, std::string_view bytes, const std::string& what,
              DoctypeRule doctype = DoctypeRule::refused);

// Parses the part into xml. Throws FormatError for a missing part, a DTD (a
// DTD only ever serves entity tricks here; pugixml would not expand them,
// but no office program writes one), XML that is not well formed or that
// nests deeper than max_office_xml_depth; PackageError from the package.
void load_office_part(pugi::xml_document& xml, const ZipPackage& package, const std::string& name,
                      const OfficeFormat& format);

// The next node in document order after node's subtree (or its first child
// when descend), never leaving root; depth follows.
pugi::xml_node next_node(pugi::xml_node node, pugi::xml_node root, bool descend,
                         std::size_t& depth);

bool named(pugi::xml_node node, const char* name);

// The elements so named that are not inside another one, in document order.
std::vector<pugi::xml_node> outer_elements(const pugi::xml_document& xml, const char* name);

// The node as XML text, with no formatting added; empty for no node.
std::string serialized(pugi::xml_node node);

// A part written back: UTF-8, with no formatting added.
std::string saved(const pugi::xml_document& xml);

// The title in docProps/core.xml (dc:title), or no node.
pugi::xml_node core_title(const pugi::xml_document& properties);

// Whether a block has more than white space: a paragraph without is left
// as it is.
bool has_visible_text(const markup::Block& block);

// The projection's text, its styles and atoms left aside (a title).
std::string text_of(const markup::Projection& projection);

// For each piece of the projection, the run element (the innermost of its
// style for which is_run holds) whose properties its text is written with.
// Text outside every run (the spaces between words aligned one by one) takes
// the run before it, or the first one after: a space in another font or size
// shows.
std::vector<std::optional<std::size_t>> runs_of_pieces(
    const markup::Projection& projection, const std::function<bool(std::size_t)>& is_run);

}  // namespace nllb::documents
