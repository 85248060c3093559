// The XML files of an e-book's package that are not chapters (the container,
// the package file, the NCX table of contents, the encryption list): read
// under the checks every one of them gets, and written back with some element
// texts replaced and every other byte as it came.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nllb::documents {

// Elements nested deeper than this are refused: a package file is a few
// levels deep.
inline constexpr std::size_t max_epub_xml_depth = 256;

// Parses bytes as the part named name. Throws FormatError when it is not
// UTF-8, not well formed, declares entities in a DOCTYPE (a DOCTYPE naming
// only its external definition is allowed, never fetched) or nests too deep.
void load_epub_xml(pugi::xml_document& xml, std::string_view bytes, const std::string& name);

// The element's name without its namespace prefix.
std::string_view local_name(pugi::xml_node node);

// An element's text where it stands in the part's bytes: its one child, text
// or a CDATA section.
struct TextSlot {
    std::size_t begin = 0;  // of the text, or of "<![CDATA["
    std::size_t end = 0;    // one past the text, or past "]]>"
    std::string text;       // with its entities decoded
};

// The slot of an element whose only child is text or a CDATA section;
// nothing for an empty element or one holding more (it is left as it is).
std::optional<TextSlot> text_slot(pugi::xml_node element, std::string_view bytes);

struct TextReplacement {
    TextSlot slot;
    std::string text;  // written escaped
};

// The bytes with each slot's text replaced (slots in any order, none
// overlapping another).
std::string replace_texts(std::string_view bytes, std::vector<TextReplacement> replacements);

}  // namespace nllb::documents
