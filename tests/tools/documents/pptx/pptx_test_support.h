// What the .pptx tests read back from a presentation: the paragraphs of a
// slide or notes part and the formatting that must survive a translation,
// through the same zip and XML libraries the format uses.
#pragma once

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "documents/zip_package.h"

namespace nllb::testing {

struct PptxOutline {
    std::vector<std::string> paragraphs;  // each a:p's text, a line break as \n
    std::size_t bold_runs = 0, italic_runs = 0;
    std::vector<std::string> hyperlinks;  // r:id and text
    std::size_t cells = 0, pictures = 0, fields = 0, paragraph_ends = 0;
};

inline PptxOutline pptx_outline(const std::string& pptx, const std::string& part) {
    const documents::ZipPackage package(pptx);
    const std::string xml_text = package.read(part).value_or("");
    pugi::xml_document xml;
    EXPECT_TRUE(xml.load_buffer(xml_text.data(), xml_text.size(),
                                pugi::parse_default | pugi::parse_ws_pcdata))
        << part;
    PptxOutline found;
    for (const pugi::xpath_node& p : xml.select_nodes("//a:p")) {
        std::string text;
        pugi::xpath_node_set pieces = p.node().select_nodes(".//a:t|.//a:br");
        pieces.sort();
        for (const pugi::xpath_node& t : pieces)
            text += std::string_view(t.node().name()) == "a:br"
                        ? std::string("\n")
                        : std::string(t.node().child_value());
        found.paragraphs.push_back(text);
    }
    found.bold_runs = xml.select_nodes("//a:r[a:rPr/@b='1' and a:t!='']").size();
    found.italic_runs = xml.select_nodes("//a:r[a:rPr/@i='1' and a:t!='']").size();
    // A link's runs one after another are one link.
    for (const pugi::xpath_node& p : xml.select_nodes("//a:p")) {
        std::string last;
        for (const pugi::xml_node run : p.node().children("a:r")) {
            const std::string id =
                run.child("a:rPr").child("a:hlinkClick").attribute("r:id").value();
            if (!id.empty() && id != last) found.hyperlinks.push_back(id + " ");
            if (!id.empty()) found.hyperlinks.back() += run.child("a:t").child_value();
            last = id;
        }
    }
    for (std::string& link : found.hyperlinks)
        while (!link.empty() && link.back() == ' ') link.pop_back();
    found.cells = xml.select_nodes("//a:tc").size();
    found.pictures = xml.select_nodes("//p:pic").size();
    found.fields = xml.select_nodes("//a:fld").size();
    found.paragraph_ends = xml.select_nodes("//a:p[*[last()][self::a:endParaRPr]]").size();
    return found;
}

}  // namespace nllb::testing
