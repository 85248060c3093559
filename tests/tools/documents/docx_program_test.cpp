// nllb-translate on a Word document made by pandoc, with the tiny model: the
// output opens in python3-docx, pandoc and LibreOffice, and each paragraph
// reads as the library's translation of its text; what is not a Word
// document fails with its reason and leaves no output behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/translator.h"
#include "document_program_support.h"
#include "documents/docx/docx_document.h"
#include "docx_test_support.h"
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

TEST(DocxProgram, APandocDocumentComesBackTranslatedAndOpensInTheOfficePrograms) {
    const TempDir dir;
    const std::string input = data + "/documents/pandoc-sample.docx";
    const std::string output = (dir / "translated.docx").string();
    const ProgramOutcome run =
        run_program(NLLB_TRANSLATE_PROGRAM, translate_arguments(input, output));
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string source = nllb::testing::file_bytes(input);
    const nllb::documents::DocxDocument document(source);
    const std::vector<std::string> translations = nllb::testing::block_translations(document);
    ASSERT_GE(translations.size(), 10u);

    const ProgramOutcome python =
        run_program("/usr/bin/python3", {"-c",
                                         "import docx, sys; d = docx.Document(sys.argv[1]); "
                                         "print(len(d.paragraphs), len(d.tables))",
                                         output});
    ASSERT_EQ(python.status, 0) << python.err;
    const ProgramOutcome python_source =
        run_program("/usr/bin/python3", {"-c",
                                         "import docx, sys; d = docx.Document(sys.argv[1]); "
                                         "print(len(d.paragraphs), len(d.tables))",
                                         input});
    EXPECT_EQ(python.out, python_source.out) << "the same paragraphs and tables";

    const ProgramOutcome pandoc =
        run_program("/usr/bin/pandoc", {"-f", "docx", "-t", "plain", "-s", "--wrap=none", output});
    ASSERT_EQ(pandoc.status, 0) << pandoc.err;
    const std::string pandoc_text = collapsed(pandoc.out);
    for (const std::string& translation : translations)
        EXPECT_NE(pandoc_text.find(translation), std::string::npos)
            << translation << " in " << pandoc_text;

    // One LibreOffice conversion, in a profile of its own so that parallel
    // tests do not share one.
    const ProgramOutcome office =
        run_program("/usr/bin/soffice",
                    std::vector<std::string>{
                        "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                        "--convert-to", "txt:Text", "--outdir", (dir / "text").string(), output});
    ASSERT_EQ(office.status, 0) << office.err;
    const std::string office_text =
        collapsed(nllb::testing::file_bytes((dir / "text" / "translated.txt").string()));
    ASSERT_FALSE(office_text.empty()) << office.out << office.err;
    // Its plain text holds the body (the title in the document's properties
    // and the footnote are not part of it).
    std::size_t found = 0;
    for (const std::string& translation : translations)
        found += office_text.find(translation) != std::string::npos;
    EXPECT_GE(found, translations.size() - 2) << office_text;
    // The tiny model's alignment is random: where it places no style the block
    // keeps its first, so the link is not checked here (the identity test in
    // docx_document_test.cpp does).
    const nllb::testing::DocxOutline outline =
        nllb::testing::outline(nllb::testing::file_bytes(output));
    EXPECT_EQ(outline.drawings, 1u);
    EXPECT_EQ(outline.note_references, 1u);
}

// LibreOffice's text box (written twice, as a drawing and as a VML shape)
// and Word's content controls: the output opens in the three programs, each
// copy of the text box holds the library's translation, and so do the
// paragraphs around the controls.
TEST(DocxProgram, TextBoxesAndContentControlsComeBackTranslated) {
    const TempDir dir;
    const std::string input = data + "/documents/libreoffice-textbox.docx";
    const std::string output = (dir / "translated.docx").string();
    const ProgramOutcome run =
        run_program(NLLB_TRANSLATE_PROGRAM, translate_arguments(input, output));
    ASSERT_EQ(run.status, 0) << run.err;

    const nllb::documents::DocxDocument document(nllb::testing::file_bytes(input));
    const nllb::Translator translator(model, spm);
    nllb::TranslationOptions options;
    options.beam_size = 2;
    std::vector<std::string> translations;
    for (const nllb::markup::Block& block : document.blocks())
        translations.push_back(
            translator.translate(nllb::markup::plain_text(block), "eng_Latn", "fra_Latn", options));
    ASSERT_EQ(translations.size(), 7u);

    const std::vector<std::string> paragraphs =
        nllb::testing::outline(nllb::testing::file_bytes(output)).paragraphs;
    ASSERT_EQ(paragraphs.size(), 7u);
    // Paragraphs 1 to 4 are the text box's, twice; 5 holds the inline control.
    for (const std::size_t i : {1, 2, 3, 4, 6})
        EXPECT_EQ(collapsed(paragraphs[i]), collapsed(translations[i])) << i;
    EXPECT_EQ(collapsed(paragraphs[1]), collapsed(paragraphs[3]));
    EXPECT_EQ(collapsed(paragraphs[2]), collapsed(paragraphs[4]));

    const ProgramOutcome python = run_program(
        "/usr/bin/python3", {"-c", "import docx, sys; docx.Document(sys.argv[1])", output});
    EXPECT_EQ(python.status, 0) << python.err;
    const ProgramOutcome pandoc =
        run_program("/usr/bin/pandoc", {"-f", "docx", "-t", "plain", "--wrap=none", output});
    ASSERT_EQ(pandoc.status, 0) << pandoc.err;
    const ProgramOutcome office =
        run_program("/usr/bin/soffice",
                    std::vector<std::string>{
                        "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                        "--convert-to", "txt:Text", "--outdir", (dir / "text").string(), output});
    ASSERT_EQ(office.status, 0) << office.err;
    const std::string office_text =
        collapsed(nllb::testing::file_bytes((dir / "text" / "translated.txt").string()));
    for (const std::size_t i : {0, 5, 6})
        EXPECT_NE(office_text.find(collapsed(translations[i])), std::string::npos)
            << translations[i] << " in " << office_text;
}

TEST(DocxProgram, WhatIsNotAWordDocumentFailsWithItsReasonAndNoOutput) {
    const TempDir dir;
    dir.write("empty.docx", "");
    dir.write("old.doc", "\xD0\xCF\x11\xE0");
    dir.write("text.docx", "Hello world!");
    nllb::testing::expect_refused(
        dir,
        {
            {"empty.docx", "empty.docx: the .docx file is empty"},
            {"old.doc",
             "old.doc: old Word (.doc) files are not supported: save the document as .docx or "
             ".odt"},
            {"text.docx", "text.docx: the .docx file's content is not a zip package"},
        },
        "out.docx");
}

}  // namespace
