// nllb-translate on a README-like Markdown file with the tiny model: pandoc
// reads the output as the same blocks (its code block unchanged), the front
// matter and the code come back byte for byte, and every block reads as the
// library's translation of its text; what is not Markdown text fails with
// its reason and leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/translator.h"
#include "document_program_support.h"
#include "documents/markdown/markdown_document.h"
#include "program_run.h"

namespace {

using nllb::testing::collapsed;
using nllb::testing::ProgramOutcome;
using nllb::testing::read_file_bytes;
using nllb::testing::run_program;
using nllb::testing::TempDir;
using nllb::testing::translate_arguments;

// pandoc's blocks of a GitHub Markdown file, one a line, in document order:
// their types, and a code block's whole content.
std::string pandoc_blocks(const std::string& file) {
    const ProgramOutcome json = run_program("/usr/bin/pandoc", {"-f", "gfm", "-t", "json", file});
    EXPECT_EQ(json.status, 0) << json.err;
    const std::string script =
        "import json, sys\n"
        "kinds = {'Plain', 'Para', 'LineBlock', 'CodeBlock', 'RawBlock', 'BlockQuote', 'OrderedList',\n"
        "         'BulletList', 'DefinitionList', 'Header', 'HorizontalRule', 'Table', 'Div', 'Null'}\n"
        "def walk(x):\n"
        "    if isinstance(x, dict):\n"
        "        if x.get('t') in kinds:\n"
        "            print(x['t'], json.dumps(x['c']) if x['t'] == 'CodeBlock' else '')\n"
        "        for v in x.values(): walk(v)\n"
        "    elif isinstance(x, list):\n"
        "        for v in x: walk(v)\n"
        "walk(json.load(open(sys.argv[1]))['blocks'])\n";
    const TempDir dir;
    dir.write("pandoc.json", json.out);
    const ProgramOutcome blocks = run_program("/usr/bin/python3", {"-c", script, (dir / "pandoc.json").string()});
    EXPECT_EQ(blocks.status, 0) << blocks.err;
    return blocks.out;
}

TEST(MarkdownProgram, AReadmeComesBackTranslatedWithItsBlocksFrontMatterAndCode) {
    const TempDir dir;
    const std::string input = nllb::testing::test_data + "/documents/readme-sample.md";
    const std::string output = (dir / "translated.md").string();
    const ProgramOutcome run = run_program(NLLB_TRANSLATE_PROGRAM, translate_arguments(input, output));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string source = read_file_bytes(input);
    const std::string written = read_file_bytes(output);

    const std::string blocks = pandoc_blocks(input);
    EXPECT_NE(blocks.find("Table"), std::string::npos) << blocks;
    EXPECT_EQ(pandoc_blocks(output), blocks) << written;

    const std::string front_matter = source.substr(0, source.find("---\n", 4) + 4);
    EXPECT_TRUE(written.starts_with(front_matter)) << written;
    const std::string code = source.substr(source.find("```sh"));
    EXPECT_TRUE(written.ends_with(code)) << written;
    EXPECT_NE(written.find("](https://example.org/rules \"Rules\")"), std::string::npos) << written;
    EXPECT_NE(written.find("](shed.png)"), std::string::npos) << written;

    // Each block as the library translates its text alone.
    const nllb::documents::MarkdownDocument document(source);
    const nllb::documents::MarkdownDocument translated(written);
    ASSERT_EQ(translated.blocks().size(), document.blocks().size()) << written;
    const nllb::Translator translator(nllb::testing::tiny_model, nllb::testing::tiny_spm);
    nllb::TranslationOptions options;
    options.beam_size = 2;
    for (std::size_t i = 0; i < document.blocks().size(); ++i) {
        const std::string text = nllb::markup::plain_text(document.blocks()[i]);
        EXPECT_EQ(collapsed(nllb::markup::plain_text(translated.blocks()[i])),
                  collapsed(translator.translate(text, "eng_Latn", "fra_Latn", options)))
            << text;
    }
}

TEST(MarkdownProgram, WhatIsNotMarkdownTextFailsWithItsReasonAndNoOutput) {
    const TempDir dir;
    dir.write("binary.md", std::string("PK\x03\x04\0\0", 6));
    const std::string output = (dir / "out.md").string();
    const ProgramOutcome run =
        run_program(NLLB_TRANSLATE_PROGRAM, translate_arguments((dir / "binary.md").string(), output));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("the Markdown file holds NUL bytes"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no file left behind";
}

}  // namespace
