// nllb-translate on a presentation made by pandoc, with the tiny model: the
// output opens in LibreOffice Impress, which reads each paragraph as the
// library's translation of its text, and keeps the picture, the table and
// the notes; what is not a presentation fails with its reason and leaves no
// output behind.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "api/translator.h"
#include "document_program_support.h"
#include "documents/pptx/pptx_document.h"
#include "docx_test_support.h"
#include "pptx_test_support.h"
#include "program_run.h"
#include "temp_dir.h"

namespace {

using nllb::testing::ProgramOutcome;
using nllb::testing::run_program;
using nllb::testing::TempDir;

using nllb::testing::collapsed;
using nllb::testing::translate_arguments;

const std::string& data = nllb::testing::test_data;
const std::string& model = nllb::testing::tiny_model;
const std::string& spm = nllb::testing::tiny_spm;

// The text of every paragraph of an OpenDocument's content.xml, one space
// between paragraphs.
std::string odf_text(const std::string& odf) {
    const std::string content = nllb::documents::ZipPackage(odf).read("content.xml").value_or("");
    pugi::xml_document xml;
    EXPECT_TRUE(xml.load_buffer(content.data(), content.size()));
    std::string text;
    for (const pugi::xpath_node& p : xml.select_nodes("//text:p")) {
        for (const pugi::xpath_node& piece : p.node().select_nodes(".//text()"))
            text += piece.node().value();
        text += ' ';
    }
    return collapsed(text);
}

TEST(PptxProgram, APandocPresentationComesBackTranslatedAndOpensInImpress) {
    const TempDir dir;
    const std::string input = data + "/documents/pandoc-sample.pptx";
    const std::string output = (dir / "translated.pptx").string();
    const ProgramOutcome run =
        run_program(NLLB_TRANSLATE_PROGRAM, translate_arguments(input, output));
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string source = nllb::testing::file_bytes(input);
    const nllb::documents::PptxDocument document(source);
    const std::vector<std::string> translations = nllb::testing::block_translations(document);
    ASSERT_GE(translations.size(), 15u);

    // One LibreOffice conversion, in a profile of its own so that parallel
    // tests do not share one.
    const ProgramOutcome office =
        run_program("/usr/bin/soffice",
                    std::vector<std::string>{
                        "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                        "--convert-to", "odp", "--outdir", (dir / "odp").string(), output});
    ASSERT_EQ(office.status, 0) << office.err;
    const std::string odp = nllb::testing::file_bytes((dir / "odp" / "translated.odp").string());
    ASSERT_FALSE(odp.empty()) << office.out << office.err;
    const std::string office_text = odf_text(odp);
    // Impress shows the slides, their notes and the table; the title in the
    // properties is not a paragraph.
    std::size_t found = 0;
    for (std::size_t i = 0; i + 1 < translations.size(); ++i)
        found += office_text.find(translations[i]) != std::string::npos;
    EXPECT_EQ(found, translations.size() - 1) << office_text;

    const nllb::documents::ZipPackage in(source);
    const nllb::documents::ZipPackage out(nllb::testing::file_bytes(output));
    EXPECT_EQ(out.names(), in.names());
    EXPECT_EQ(out.read("ppt/media/image1.png"), in.read("ppt/media/image1.png"));
    const std::string translated = nllb::testing::file_bytes(output);
    EXPECT_EQ(nllb::testing::pptx_outline(translated, "ppt/slides/slide3.xml").cells, 6u);
    EXPECT_EQ(nllb::testing::pptx_outline(translated, "ppt/slides/slide4.xml").pictures, 1u);
    // The tiny model's alignment is random: where it places no style the
    // block keeps its first, so bold and the link are checked by the
    // identity test in pptx_document_test.cpp.
}

TEST(PptxProgram, WhatIsNotAPresentationFailsWithItsReasonAndNoOutput) {
    const TempDir dir;
    dir.write("empty.pptx", "");
    dir.write("text.pptx", "Hello world!");
    dir.write("word.pptx", nllb::testing::make_zip({{"word/document.xml", "<w:document/>"}}));
    nllb::testing::expect_refused(
        dir,
        {
            {"empty.pptx", "empty.pptx: the .pptx file is empty"},
            {"text.pptx", "text.pptx: the .pptx file's content is not a zip package"},
            {"word.pptx", "word.pptx: the .pptx file holds no ppt/presentation.xml"},
        },
        "out.pptx");
}

}  // namespace
