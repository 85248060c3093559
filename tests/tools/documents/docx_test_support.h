// What the .docx tests read back from a document: the paragraphs' texts and
// the parts that must survive a translation, through the same zip and XML
// libraries the format uses, and a zip writer for hand-made bad archives.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>
#include <pugixml.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "documents/zip_package.h"

namespace nllb::testing {

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The archive's entries in order, with these contents, deflated.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_keep(buffer);
    for (const auto& [name, contents] : entries) {
        zip_source_t* part = zip_source_buffer_create(contents.data(), contents.size(), 0, &error);
        zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8);
    }
    zip_close(archive);
    zip_stat_t stat;
    zip_source_stat(buffer, &stat);
    std::string bytes(stat.size, '\0');
    zip_source_open(buffer);
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// An entry's stored bytes, still compressed, after its compression method:
// what a copy that never inflated it keeps.
inline std::string stored_entry(const std::string& archive_bytes, const std::string& name) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer =
        zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(buffer);
        return "(not a zip)";
    }
    std::string stored = "(no entry)";
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, name.c_str(), 0, &stat) == 0) {
        stored = std::to_string(stat.comp_method) + ":";
        if (zip_file_t* entry = zip_fopen(archive, name.c_str(), ZIP_FL_COMPRESSED)) {
            std::string bytes(stat.comp_size, '\0');
            if (zip_fread(entry, bytes.data(), bytes.size()) ==
                static_cast<zip_int64_t>(bytes.size()))
                stored += bytes;
            zip_fclose(entry);
        }
    }
    zip_discard(archive);
    return stored;
}

struct DocxOutline {
    std::vector<std::string> paragraphs;  // each w:p's text, tabs as \t
    std::size_t bold_runs = 0;            // runs with text and w:b
    std::vector<std::string> hyperlinks;  // r:id and text
    std::size_t cells = 0, drawings = 0, note_references = 0;
};

inline DocxOutline outline(const std::string& docx, const std::string& part = "word/document.xml") {
    const documents::ZipPackage package(docx);
    const std::string xml_text = package.read(part).value_or("");
    pugi::xml_document xml;
    EXPECT_TRUE(xml.load_buffer(xml_text.data(), xml_text.size(),
                                pugi::parse_default | pugi::parse_ws_pcdata));
    DocxOutline found;
    for (const pugi::xpath_node& p : xml.select_nodes("//w:p")) {
        std::string text;
        pugi::xpath_node_set pieces = p.node().select_nodes(".//w:t|.//w:tab");
        pieces.sort();
        for (const pugi::xpath_node& t : pieces) {
            const pugi::xml_node node = t.node();
            text += std::string_view(node.name()) == "w:tab" ? std::string("\t")
                                                             : std::string(node.child_value());
        }
        found.paragraphs.push_back(text);
    }
    for (const pugi::xpath_node& r : xml.select_nodes("//w:r[w:rPr/w:b and w:t]"))
        (void)r, ++found.bold_runs;
    for (const pugi::xpath_node& link : xml.select_nodes("//w:hyperlink")) {
        std::string text;
        for (const pugi::xpath_node& t : link.node().select_nodes(".//w:t"))
            text += t.node().child_value();
        // Where the space after a link's last word goes is the projection's choice.
        while (!text.empty() && text.back() == ' ') text.pop_back();
        found.hyperlinks.push_back(std::string(link.node().attribute("r:id").value()) + " " + text);
    }
    found.cells = xml.select_nodes("//w:tc").size();
    found.drawings = xml.select_nodes("//w:drawing").size();
    found.note_references = xml.select_nodes("//w:footnoteReference").size();
    return found;
}

}  // namespace nllb::testing
