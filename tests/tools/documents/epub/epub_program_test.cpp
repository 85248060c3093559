// nllb-translate on the book made by pandoc, with the tiny model: the output
// passes the e-book validator, pandoc reads each text as the library
// translates it, every chapter stays well-formed XML with its images, cells
// and notes; what is not a book fails with its reason and leaves no output.
// LibreOffice (7.4, Debian 12) reads no .epub, not even pandoc's, so it
// cannot check the output here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/translator.h"
#include "document_program_support.h"
#include "documents/zip_package.h"
#include "docx_test_support.h"
#include "epub_test_support.h"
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

TEST(EpubProgram, ThePandocBookComesBackTranslatedValidAndReadByPandoc) {
    const TempDir dir;
    const std::string input = data + "/documents/pandoc-sample.epub";
    const std::string output = (dir / "translated.epub").string();
    const ProgramOutcome run =
        run_program(NLLB_TRANSLATE_PROGRAM, translate_arguments(input, output));
    ASSERT_EQ(run.status, 0) << run.err;

    // The texts of the chapters as pandoc shows them, each translated alone.
    const nllb::Translator translator(model, spm);
    nllb::TranslationOptions options;
    options.beam_size = 2;
    std::vector<std::string> translations;
    for (const char* text : {"The garden report", "The gardens",
                             "The garden has three old trees and a small pond near the gate.",
                             "Read the town website for the opening hours.", "A red square",
                             "The hours change in winter.", "The seasons", "Roses", "Summer",
                             "Tulips", "Spring", "The gardeners meet every Monday morning."}) {
        const std::string translation =
            collapsed(translator.translate(text, "eng_Latn", "fra_Latn", options));
        if (!translation.empty()) translations.push_back(translation);
    }
    ASSERT_GE(translations.size(), 10u);

    const ProgramOutcome pandoc =
        run_program("/usr/bin/pandoc", {"-f", "epub", "-t", "plain", "-s", "--wrap=none", output});
    ASSERT_EQ(pandoc.status, 0) << pandoc.err;
    const std::string pandoc_text = collapsed(pandoc.out);
    for (const std::string& translation : translations)
        EXPECT_NE(pandoc_text.find(translation), std::string::npos)
            << translation << " in " << pandoc_text;

    // The validator runs on Java; its launcher is a jar.
    const ProgramOutcome check =
        run_program("/usr/bin/java", {"-jar", "/usr/bin/epubcheck", output});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No errors or warnings detected"), std::string::npos)
        << check.out << check.err;

    // The tiny model's alignment is random, and a block whose styles it
    // cannot place keeps its first (the identity test in
    // epub_document_test.cpp checks every run): images, cells, note marks
    // and links back from the note do not depend on it.
    const nllb::documents::ZipPackage source(nllb::testing::file_bytes(input));
    const nllb::documents::ZipPackage written(nllb::testing::file_bytes(output));
    for (const std::string& name : source.names()) {
        if (!name.ends_with(".xhtml")) continue;
        const std::string written_part = written.read(name).value();
        const nllb::testing::XmlText xml = nllb::testing::read_xml(written_part);
        ASSERT_TRUE(xml.well_formed) << name << ": " << xml.error << "\n" << written_part;
        pugi::xml_document before, after;
        const std::string source_part = source.read(name).value();
        ASSERT_TRUE(before.load_buffer(source_part.data(), source_part.size()));
        ASSERT_TRUE(after.load_buffer(written_part.data(), written_part.size()));
        for (const char* path :
             {"//*[local-name()='img']", "//*[local-name()='td' or local-name()='th']",
              "//*[local-name()='a'][@epub:type='noteref' or @role='doc-backlink']"})
            EXPECT_EQ(after.select_nodes(path).size(), before.select_nodes(path).size())
                << name << " " << path;
    }
}

TEST(EpubProgram, WhatIsNotABookFailsWithItsReasonAndNoOutput) {
    const TempDir dir;
    dir.write("empty.epub", "");
    dir.write("text.epub", "Once upon a time");
    dir.write("odt.epub",
              nllb::testing::make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"}}));
    nllb::testing::expect_refused(
        dir,
        {
            {"empty.epub", "empty.epub: the .epub file is empty"},
            {"text.epub", "text.epub: the .epub file's content is not a zip package"},
            {"odt.epub",
             "odt.epub: the .epub file says its type is "
             "\"application/vnd.oasis.opendocument.text\""},
        },
        "out.epub");
}

}  // namespace
