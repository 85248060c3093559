// What the OpenDocument tests read back from a file: the paragraphs' texts
// and the inline markup that must survive a translation, through the same
// zip and XML libraries the format uses.
#pragma once

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <string>
#include <vector>

#include "documents/zip_package.h"

namespace nllb::testing {

inline const std::string odf_namespaces =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
    R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/" )"
    R"(xmlns:xlink="http://www.w3.org/1999/xlink")";

// A paragraph's text as a reader sees it, nested paragraphs (notes, text
// boxes) left out: spaces and tabs as themselves, line breaks as \n.
inline std::string paragraph_text(pugi::xml_node paragraph) {
    std::string text;
    for (pugi::xml_node node : paragraph.children()) {
        const std::string_view name = node.name();
        if (node.type() == pugi::node_pcdata) text += node.value();
        else if (name == "text:span" || name == "text:a") text += paragraph_text(node);
        else if (name == "text:s") text += std::string(node.attribute("text:c").as_uint(1), ' ');
        else if (name == "text:tab") text += '\t';
        else if (name == "text:line-break") text += '\n';
    }
    return text;
}

struct OdfOutline {
    std::vector<std::string> paragraphs;               // text:p and text:h
    std::map<std::string, std::string> span_texts;     // by style name, the words in such spans
    std::vector<std::string> links;                    // href and text
    std::size_t cells = 0, images = 0, frames = 0, notes = 0;
};

// Runs of white space as one space: where the projection puts the spaces
// between words is its own choice.
inline std::string collapsed_spaces(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

inline OdfOutline odf_outline(const std::string& odf, const std::string& part = "content.xml") {
    const documents::ZipPackage package(odf);
    const std::string xml_text = package.read(part).value_or("");
    pugi::xml_document xml;
    EXPECT_TRUE(xml.load_buffer(xml_text.data(), xml_text.size(),
                                pugi::parse_default | pugi::parse_ws_pcdata));
    OdfOutline found;
    pugi::xpath_node_set paragraphs = xml.select_nodes("//text:p|//text:h");
    paragraphs.sort();
    for (const pugi::xpath_node& p : paragraphs) found.paragraphs.push_back(paragraph_text(p.node()));
    for (const pugi::xpath_node& span : xml.select_nodes("//text:span")) {
        std::string& words = found.span_texts[span.node().attribute("text:style-name").value()];
        words = collapsed_spaces(words + " " + paragraph_text(span.node()));
    }
    for (const pugi::xpath_node& link : xml.select_nodes("//text:a"))
        found.links.push_back(std::string(link.node().attribute("xlink:href").value()) + " " +
                              collapsed_spaces(paragraph_text(link.node())));
    found.cells = xml.select_nodes("//table:table-cell").size();
    found.images = xml.select_nodes("//draw:image").size();
    found.frames = xml.select_nodes("//draw:frame").size();
    found.notes = xml.select_nodes("//text:note").size();
    return found;
}

}  // namespace nllb::testing
