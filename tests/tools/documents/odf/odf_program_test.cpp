// nllb-translate on an OpenDocument text and a presentation made by
// LibreOffice, with the tiny model: the outputs open in LibreOffice (and the
// text in pandoc), each paragraph reads as the library's translation of its
// text, and the images, cells, notes, frames and links are all still there;
// what is not such a document fails with its reason and leaves no output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/translator.h"
#include "document_program_support.h"
#include "documents/odf/odf_document.h"
#include "docx_test_support.h"
#include "odf_test_support.h"
#include "program_run.h"
#include "temp_dir.h"

namespace {

using nllb::testing::ProgramOutcome;
using nllb::testing::run_program;
using nllb::testing::TempDir;

using nllb::testing::translate_arguments;

const std::string& data = nllb::testing::test_data;
const std::string& model = nllb::testing::tiny_model;
const std::string& spm = nllb::testing::tiny_spm;

// Each block's text and its translation as the library gives it for that
// text alone, white space collapsed.
struct BlockTranslation {
    std::string source;
    std::string translation;
};
std::vector<BlockTranslation> expected_translations(const std::string& input) {
    const nllb::documents::OdfDocument document(nllb::testing::file_bytes(input));
    const nllb::Translator translator(model, spm);
    nllb::TranslationOptions options;
    options.beam_size = 2;
    std::vector<BlockTranslation> translations;
    for (const nllb::markup::Block& block : document.blocks()) {
        const std::string text = nllb::markup::plain_text(block);
        const std::string translation = nllb::testing::collapsed_spaces(
            translator.translate(text, "eng_Latn", "fra_Latn", options));
        if (!translation.empty())
            translations.push_back({nllb::testing::collapsed_spaces(text), translation});
    }
    return translations;
}

// Every block a program shows of the source (its text found in what the
// program made of it) shows translated in what it makes of the output.
void expect_shown_translated(const std::vector<BlockTranslation>& translations,
                             const std::string& source_shown, const std::string& output_shown,
                             std::size_t at_least) {
    std::size_t shown = 0;
    for (const BlockTranslation& block : translations) {
        if (source_shown.find(block.source) == std::string::npos) continue;
        ++shown;
        EXPECT_NE(output_shown.find(block.translation), std::string::npos)
            << block.translation << " in " << output_shown;
    }
    EXPECT_GE(shown, at_least) << source_shown;
}

// Every paragraph of the translated parts and the title, white space collapsed.
std::string written_text(const std::string& odf) {
    std::string text;
    for (const char* part : {"content.xml", "styles.xml"})
        for (const std::string& paragraph : nllb::testing::odf_outline(odf, part).paragraphs)
            text += nllb::testing::collapsed_spaces(paragraph) + "\n";
    const std::string meta = nllb::documents::ZipPackage(odf).read("meta.xml").value_or("");
    pugi::xml_document xml;
    xml.load_buffer(meta.data(), meta.size());
    return text + nllb::testing::collapsed_spaces(
                      xml.document_element().child("office:meta").child("dc:title").child_value());
}

// One LibreOffice conversion, in a profile of its own so that parallel tests
// do not share one; the converted file's bytes.
std::string office_conversion(const TempDir& dir, const std::string& file,
                              const std::string& filter, const std::string& converted_name) {
    const ProgramOutcome office =
        run_program("/usr/bin/soffice",
                    {"-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                     "--convert-to", filter, "--outdir", (dir / "converted").string(), file});
    EXPECT_EQ(office.status, 0) << office.err;
    return nllb::testing::file_bytes((dir / "converted" / converted_name).string());
}

void expect_same_furniture(const std::string& translated, const std::string& source) {
    const nllb::testing::OdfOutline after = nllb::testing::odf_outline(translated);
    const nllb::testing::OdfOutline before = nllb::testing::odf_outline(source);
    EXPECT_EQ(after.paragraphs.size(), before.paragraphs.size());
    EXPECT_EQ(after.cells, before.cells);
    EXPECT_EQ(after.images, before.images);
    EXPECT_EQ(after.frames, before.frames);
    EXPECT_EQ(after.notes, before.notes);
    // The tiny model's alignment is random: where it places no style a block
    // keeps its first, so a link may widen to its whole paragraph; each one
    // is still written once (the identity test in odf_document_test.cpp
    // checks their words).
    EXPECT_EQ(after.links.size(), before.links.size());
}

TEST(OdfProgram, ALibreOfficeTextComesBackTranslatedAndOpensInLibreOfficeAndPandoc) {
    const TempDir dir;
    const std::string input = data + "/documents/libreoffice-sample.odt";
    const std::string output = (dir / "translated.odt").string();
    const ProgramOutcome run =
        run_program(NLLB_TRANSLATE_PROGRAM, translate_arguments(input, output));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string translated = nllb::testing::file_bytes(output);
    const std::vector<BlockTranslation> translations = expected_translations(input);
    ASSERT_GE(translations.size(), 15u);
    const std::string written = written_text(translated);
    for (const BlockTranslation& block : translations)
        EXPECT_NE(written.find(block.translation), std::string::npos)
            << block.translation << " in " << written;
    expect_same_furniture(translated, nllb::testing::file_bytes(input));

    // LibreOffice's plain text holds the body and the footnote (not the
    // title, the page header and the footer); pandoc reads the body, the
    // footnote and the table's body rows.
    expect_shown_translated(translations,
                            nllb::testing::collapsed_spaces(office_conversion(
                                dir, input, "txt:Text", "libreoffice-sample.txt")),
                            nllb::testing::collapsed_spaces(
                                office_conversion(dir, output, "txt:Text", "translated.txt")),
                            12);
    const ProgramOutcome pandoc_source =
        run_program("/usr/bin/pandoc", {"-f", "odt", "-t", "plain", "--wrap=none", input});
    const ProgramOutcome pandoc =
        run_program("/usr/bin/pandoc", {"-f", "odt", "-t", "plain", "--wrap=none", output});
    ASSERT_EQ(pandoc.status, 0) << pandoc.err;
    expect_shown_translated(translations, nllb::testing::collapsed_spaces(pandoc_source.out),
                            nllb::testing::collapsed_spaces(pandoc.out), 10);
}

TEST(OdfProgram, ALibreOfficePresentationComesBackTranslatedAndOpensInLibreOffice) {
    const TempDir dir;
    const std::string input = data + "/documents/libreoffice-sample.odp";
    const std::string output = (dir / "translated.odp").string();
    const ProgramOutcome run =
        run_program(NLLB_TRANSLATE_PROGRAM, translate_arguments(input, output));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string translated = nllb::testing::file_bytes(output);
    const std::vector<BlockTranslation> translations = expected_translations(input);
    ASSERT_GE(translations.size(), 10u);
    const std::string written = written_text(translated);
    for (const BlockTranslation& block : translations)
        EXPECT_NE(written.find(block.translation), std::string::npos)
            << block.translation << " in " << written;
    expect_same_furniture(translated, nllb::testing::file_bytes(input));

    const std::string pdf = office_conversion(dir, output, "pdf", "translated.pdf");
    ASSERT_TRUE(pdf.starts_with("%PDF")) << "LibreOffice Impress made no PDF of the output";
    if (std::filesystem::exists("/usr/bin/pdftotext")) {
        office_conversion(dir, input, "pdf", "libreoffice-sample.pdf");
        const auto shown = [](const std::filesystem::path& pdf_file) {
            return nllb::testing::collapsed_spaces(
                run_program("/usr/bin/pdftotext", {pdf_file.string(), "-"}).out);
        };
        expect_shown_translated(translations, shown(dir / "converted" / "libreoffice-sample.pdf"),
                                shown(dir / "converted" / "translated.pdf"), 8);
    }
}

TEST(OdfProgram, WhatIsNotAnOpenDocumentFailsWithItsReasonAndNoOutput) {
    const TempDir dir;
    dir.write("empty.odt", "");
    dir.write("text.odp", "Hello world!");
    dir.write("sheet.odt", nllb::testing::make_zip(
                               {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                {"content.xml", "<office:document-content/>"}}));
    nllb::testing::expect_refused(
        dir,
        {
            {"empty.odt", "empty.odt: the OpenDocument file is empty"},
            {"text.odp", "text.odp: the OpenDocument file's content is not a zip package"},
            {"sheet.odt", "sheet.odt: the OpenDocument file is an OpenDocument spreadsheet (.ods)"},
        },
        "out.odt");
}

}  // namespace
