/*
 * Checks and parses bytes into a pugixml tree, finds where an element's text stands in those
 * bytes, and splices new text in there; the tree serves only for reading. load_epub_xml comes
 * first. text_slot then needs the very bytes that were parsed, because its offsets count from
 * their start, and replace_texts needs them again to cut at the slots.
 */
#include "documents/epub/epub_xml.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "documents/formats.h"
#include "documents/office_xml.h"

namespace nllb::documents {

void load_epub_xml(pugi::xml_document& xml, std::string_view bytes, const std::string& name) {
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE"))
        throw FormatError("the .epub file's " + name + " is not UTF-8");
    if (bytes.find('\0') != std::string_view::npos)
        throw FormatError("the .epub file's " + name + " holds a NUL byte, which XML never does");
    // Without line-end conversion: a text's offset is then its place in bytes.
    const unsigned flags = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_doctype;
    const pugi::xml_parse_result parsed =
        xml.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_utf8);
    if (!parsed)
        throw FormatError("the .epub file's " + name + " is not well-formed XML: " +
                          parsed.description() + " at byte " + std::to_string(parsed.offset));
    std::size_t depth = 0;
    for (pugi::xml_node node = xml.first_child(); node; node = next_node(node, xml, true, depth)) {
        if (depth >= max_epub_xml_depth)
            throw FormatError("the .epub file's " + name + " nests its XML elements deeper than " +
                              std::to_string(max_epub_xml_depth) + " levels");
        if (node.type() == pugi::node_doctype && std::strchr(node.value(), '['))
            throw FormatError("the .epub file's " + name + " declares entities in its DOCTYPE");
    }
}

std::string_view local_name(pugi::xml_node node) {
    const std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<TextSlot> text_slot(pugi::xml_node element, std::string_view bytes) {
    const pugi::xml_node child = element.first_child();
    // A comment in the middle of the text splits it into two nodes, so such an element gets no
    // slot.
    if (!child || child.next_sibling()) return std::nullopt;
    const std::ptrdiff_t offset = child.offset_debug();
    // pugixml answers -1 where it knows no offset, and 0 cannot be right, as a start tag stands
    // before the text.
    if (offset <= 0 || static_cast<std::size_t>(offset) >= bytes.size()) return std::nullopt;
    const auto begin = static_cast<std::size_t>(offset);
    if (child.type() == pugi::node_pcdata) {
        // A bare '<' cannot stand in XML text, so the next one ends it: in "<t>a &amp; b</t>" the
        // slot is 3 to 12, its text "a & b".
        const std::size_t end = bytes.find('<', begin);
        if (end == std::string_view::npos) return std::nullopt;
        return TextSlot{begin, end, child.value()};
    }
    constexpr std::string_view open = "<![CDATA[";
    if (child.type() != pugi::node_cdata || begin < open.size()) return std::nullopt;
    const std::size_t end = bytes.find("]]>", begin);
    if (end == std::string_view::npos) return std::nullopt;
    // The markers go too, since escapes inside CDATA would be read literally:
    // "<t><![CDATA[a]]></t>" gives the slot 3 to 16.
    return TextSlot{begin - open.size(), end + 3, child.value()};
}

std::string replace_texts(std::string_view bytes, std::vector<TextReplacement> replacements) {
    std::sort(replacements.begin(), replacements.end(),
              [](const TextReplacement& a, const TextReplacement& b) {
                  return a.slot.begin < b.slot.begin;
              });
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    for (const TextReplacement& replacement : replacements) {
        // After a slot 3 to 12, one that begins at 8 is skipped: going back would write bytes
        // twice.
        if (replacement.slot.begin < at || replacement.slot.end > bytes.size()) continue;
        out.append(bytes.substr(at, replacement.slot.begin - at));
        // The bytes of a non-ASCII UTF-8 character are 0x80 and up; the cast to unsigned below
        // keeps them from counting as control characters where char is signed.
        for (const char c : replacement.text) {
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '>') out += "&gt;";
            // XML holds no control characters but tab and line ends.
            else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
        at = replacement.slot.end;
    }
    out.append(bytes.substr(at));
    return out;
}

}  // namespace nllb::documents
