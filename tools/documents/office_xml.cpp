/*
 * Opens zip-based office packages, loads their XML parts within set limits, and holds helpers for
 * walking, saving and matching text to runs. A part goes through load_office_part, which refuses
 * any DTD, then load_xml, which parses it and checks its depth. next_node is the walk beneath the
 * depth check and the element search; it loops instead of recursing, so it can measure a tree too
 * deep for recursive code.
 */
#include "documents/office_xml.h"

#include <sstream>

#include "documents/formats.h"

namespace nllb::documents {

// The compound file signature is tested before the zip one, so that a password-protected file gets
// advice and not just the general message.
ZipPackage open_office_package(std::string_view bytes, const OfficeFormat& format) {
    const std::string file = "the " + std::string(format.extension) + " file";
    if (bytes.empty()) throw FormatError(file + " is empty");
    // The compound file that holds an encrypted package, as it holds the
    // formats before the zip ones.
    if (bytes.starts_with("\xD0\xCF\x11\xE0"))
        throw FormatError(file + " is encrypted (password-protected) or " +
                          std::string(format.old_binary) + ": remove the password, or save it as " +
                          std::string(format.alternatives) + ", and try again");
    if (!bytes.starts_with("PK"))
        throw FormatError(file + "'s content is not a zip package, as a " +
                          std::string(format.extension) + " is");
    try {
        ZipPackage package(bytes);
        if (!package.contains(format.main_part))
            throw FormatError(file + " holds no " + std::string(format.main_part) +
                              ": it is not a " + std::string(format.kind));
        return package;
    } catch (const PackageError& error) {
        throw FormatError(file + " cannot be read: " + error.what());
    }
}

// Steps through the tree in document order. Start at root's first child with depth 0: for root
// holding a (with child b) and c, the steps are a at 0, b at 1, c at 0, then a null node. Without
// descend the node's children are skipped. The node must lie below root, since the climb ends only
// there or at a next sibling. The last climb wraps depth below zero, so it means nothing once the
// walk is over.
pugi::xml_node next_node(pugi::xml_node node, pugi::xml_node root, bool descend,
                         std::size_t& depth) {
    if (descend && node.first_child()) {
        ++depth;
        return node.first_child();
    }
    while (node != root && !node.next_sibling()) {
        node = node.parent();
        --depth;
    }
    return node == root ? pugi::xml_node() : node.next_sibling();
}

namespace {

void check_depth(const pugi::xml_document& xml, const std::string& part) {
    std::size_t depth = 0;
    for (pugi::xml_node node = xml.first_child(); node; node = next_node(node, xml, true, depth))
        if (depth >= max_office_xml_depth)
            throw FormatError(part + " nests its XML elements deeper than " +
                              std::to_string(max_office_xml_depth) + " levels");
}

}  // namespace

void load_xml(pugi::xml_document& xml, std::string_view bytes, const std::string& what,
              DoctypeRule doctype) {
    const std::size_t declaration = bytes.find("<!DOCTYPE");
    if (declaration != std::string_view::npos) {
        // The slice up to the first '>' is enough to show an internal subset: in <!DOCTYPE a
        // [<!ENTITY b "c">]> the bracket comes before it. With no '>' the rest of the bytes is
        // searched.
        const std::size_t end = bytes.find('>', declaration);
        const bool internal_subset =
            bytes.substr(declaration, end == std::string_view::npos ? end : end - declaration)
                .find('[') != std::string_view::npos;
        if (doctype == DoctypeRule::refused || internal_subset)
            throw FormatError(what + " declares its own DTD (<!DOCTYPE" +
                              (internal_subset ? " with declarations" : "") +
                              "), which can hide entities that expand without bound or read "
                              "other files");
    }
    // White space between elements is kept as text, or the space between two styled words would be
    // lost. load_buffer copies the bytes, so the caller's buffer may go afterwards.
    const pugi::xml_parse_result parsed = xml.load_buffer(
        bytes.data(), bytes.size(), pugi::parse_full | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!parsed)
        throw FormatError(what + " is not well-formed XML: " + parsed.description() + " at byte " +
                          std::to_string(parsed.offset));
    check_depth(xml, what);
}

void load_office_part(pugi::xml_document& xml, const ZipPackage& package, const std::string& name,
                      const OfficeFormat& format) {
    const std::string document = "the " + std::string(format.extension) + " document";
    const std::optional<std::string> bytes = package.read(name);
    if (!bytes) throw FormatError(document + " has no " + name);
    // Refused here first, whatever its form, so that the message can name the kind of document.
    if (bytes->find("<!DOCTYPE") != std::string::npos)
        throw FormatError(document + "'s " + name + " has a DTD (<!DOCTYPE), which a " +
                          std::string(format.kind) + " never has");
    load_xml(xml, *bytes, document + "'s " + name);
}

bool named(pugi::xml_node node, const char* name) {
    return node.type() == pugi::node_element && std::string_view(node.name()) == name;
}

std::vector<pugi::xml_node> outer_elements(const pugi::xml_document& xml, const char* name) {
    std::vector<pugi::xml_node> found;
    std::size_t depth = 0;
    for (pugi::xml_node node = xml.first_child(); node;) {
        const bool match = named(node, name);
        if (match) found.push_back(node);
        // A match is not entered, so a matching element inside another is not listed.
        node = next_node(node, xml, !match, depth);
    }
    return found;
}

std::string serialized(pugi::xml_node node) {
    if (!node) return {};
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

std::string saved(const pugi::xml_document& xml) {
    std::ostringstream out;
    // Raw format adds no indentation, which could read back as text.
    xml.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

pugi::xml_node core_title(const pugi::xml_document& properties) {
    return properties.document_element().child("dc:title");
}

bool has_visible_text(const markup::Block& block) {
    for (const markup::Run& run : block.runs)
        if (run.text.find_first_not_of(" \t\r\n") != std::string::npos) return true;
    return false;
}

std::string text_of(const markup::Projection& projection) {
    std::string text;
    for (const markup::Piece& piece : projection.pieces) text += piece.text;
    return text;
}

// Gives each piece the last element of its style that is a run. Text without one borrows from the
// text before it, or after it at the start: none, 2, none, 5 becomes 2, 2, 2, 5. Atoms neither
// lend nor borrow. If no text has a run, text pieces stay empty.
std::vector<std::optional<std::size_t>> runs_of_pieces(
    const markup::Projection& projection, const std::function<bool(std::size_t)>& is_run) {
    const std::size_t count = projection.pieces.size();
    std::vector<std::optional<std::size_t>> runs(count);
    std::optional<std::size_t> last_run;
    for (std::size_t i = 0; i < count; ++i) {
        for (const std::size_t element : projection.pieces[i].style)
            if (is_run(element)) runs[i] = element;
        if (projection.pieces[i].is_atom) continue;
        if (runs[i]) last_run = runs[i];
        else runs[i] = last_run;
    }
    for (std::size_t i = count; i-- > 0;) {
        if (projection.pieces[i].is_atom) continue;
        if (runs[i]) last_run = runs[i];
        else runs[i] = last_run;
    }
    return runs;
}

}  // namespace nllb::documents
