// What the .epub tests read back from a book: its entries as stored, the
// element outline and text of an XHTML document as an XML parser sees them,
// and small books made by hand around a chapter.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>
#include <pugixml.hpp>

#include "markup/markup_projection.h"

#include <string>
#include <utility>
#include <vector>

namespace nllb::testing {

struct StoredEntry {
    std::string name;
    int method = 0;     // ZIP_CM_STORE, ZIP_CM_DEFLATE
    std::string bytes;  // as stored, still compressed
};

inline std::vector<StoredEntry> stored_entries(const std::string& archive_bytes) {
    std::vector<StoredEntry> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(buffer);
        ADD_FAILURE() << "not a zip archive";
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        StoredEntry entry{stat.name, stat.comp_method, std::string(stat.comp_size, '\0')};
        if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED)) {
            zip_fread(file, entry.bytes.data(), entry.bytes.size());
            zip_fclose(file);
        }
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    return entries;
}

// The elements as nested names, "html(head(title)body(p(b)))": what must
// not change when the texts do.
inline std::string element_outline(pugi::xml_node node) {
    std::string out;
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        out += child.name();
        if (child.first_child() && child.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; })) {
            out += '(' + element_outline(child) + ')';
        }
        out += ' ';
    }
    return out;
}

struct XmlText {
    bool well_formed = false;
    std::string error;
    std::string outline;
    std::string text;  // every text node's value, joined, white space collapsed
};

inline XmlText read_xml(const std::string& bytes) {
    XmlText read;
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed =
        xml.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype | pugi::parse_declaration);
    read.well_formed = static_cast<bool>(parsed);
    read.error = std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
    if (!parsed) return read;
    read.outline = element_outline(xml);
    std::string raw;
    for (const pugi::xpath_node& text : xml.select_nodes("//text()")) raw += std::string(text.node().value()) + ' ';
    for (const char c : raw) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (space && (read.text.empty() || read.text.back() == ' ')) continue;
        read.text += space ? ' ' : c;
    }
    return read;
}

// The block "translated" into itself, each word aligned to itself, a word
// cut where its runs meet ("hours.<a>1</a>"), as the model's pieces are.
inline markup::Translation aligned_identity(const markup::Block& block) {
    markup::Translation translation;
    translation.text = markup::plain_text(block);
    std::vector<bool> run_starts(translation.text.size() + 1, false);
    std::size_t at = 0;
    for (const markup::Run& run : block.runs) {
        run_starts[at] = true;
        at += run.text.size();
    }
    const std::string& text = translation.text;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != ' ' && !run_starts[end]) ++end;
        translation.alignment.push_back({{i, end}, {i, end}});
        i = end;
    }
    translation.sentences.push_back({{0, text.size()}, {0, text.size()}});
    return translation;
}

inline const std::string container_xml =
    R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
    R"(<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>)"
    R"(</container>)";

// A package file listing the chapters at these hrefs (relative to OEBPS/).
inline std::string package_xml(const std::vector<std::string>& hrefs, const std::string& title = "A small book") {
    std::string manifest;
    for (std::size_t i = 0; i < hrefs.size(); ++i)
        manifest += "<item id=\"c" + std::to_string(i) + "\" href=\"" + hrefs[i] +
                    "\" media-type=\"application/xhtml+xml\"/>";
    return R"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">)"
           R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>)" +
           title + "</dc:title></metadata><manifest>" + manifest + "</manifest><spine/></package>";
}

}  // namespace nllb::testing
