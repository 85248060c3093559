// nllb-translate run as a program on the tiny fixture model: files and
// standard streams, the layout against the library's own paragraph results,
// progress on standard error, and every kind of failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/translator.h"
#include "program_run.h"
#include "temp_dir.h"

namespace {

using nllb::testing::read_file_bytes;
using nllb::testing::TempDir;

const std::filesystem::path fixture_root = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";
const std::string tiny_model_dir = (fixture_root / "model-int8").string();
const std::string tiny_spm_file = (fixture_root / "spm.model").string();

using Outcome = nllb::testing::ProgramOutcome;

Outcome run_program(const std::vector<std::string>& arguments, const std::string& stdin_text = "") {
    return nllb::testing::run_program(NLLB_TRANSLATE_PROGRAM, arguments, {}, stdin_text);
}

std::vector<std::string> language_arguments(const std::string& source, const std::string& target) {
    return {"--model", tiny_model_dir, "--spm", tiny_spm_file, "--source", source, "--target", target, "--beam", "2"};
}

std::vector<std::string> operator+(std::vector<std::string> left, const std::vector<std::string>& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

class NllbTranslate : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translator = new nllb::Translator(tiny_model_dir, tiny_spm_file); }
    static void TearDownTestSuite() { delete translator; }

    static std::string library_translation(const std::string& text, const char* target = "fra_Latn") {
        nllb::TranslationOptions options;
        options.beam_size = 2;
        return translator->translate(text, "eng_Latn", target, options);
    }

    static inline nllb::Translator* translator = nullptr;
    TempDir dir;
};

const std::vector<std::string> paragraph_text = {
    "Hello world! This is a test.\nThe quick brown fox jumps over the lazy dog.",
    "I love pizza and music.",
    "This is a test.\nHello world!",
};

TEST_F(NllbTranslate, AFileGetsEachParagraphAsTheLibraryTranslatesItAloneInTheSameLines) {
    std::vector<std::string> alone;
    for (const auto& paragraph : paragraph_text) {
        alone.push_back(library_translation(paragraph));
        ASSERT_EQ(std::count(alone.back().begin(), alone.back().end(), '\n'),
                  std::count(paragraph.begin(), paragraph.end(), '\n'))
            << "the fixture should translate every line of: " << paragraph;
    }
    const struct {
        const char* name;
        std::string layout;  // with P0, P1, P2 standing for the paragraphs
    } cases[] = {
        {"final line break", "P0\n\nP1\n\n\nP2\n"},
        {"no final line break", "P0\n\nP1\n\nP2"},
        {"blank lines around and white space", "\n\nP0\n   \n\t\nP1\n\nP2\n\n"},
        {"Windows line ends", "P0\r\n\r\nP1\r\n"},
    };
    for (const auto& c : cases) {
        std::string input = c.layout;
        std::string expected = c.layout;
        for (std::size_t i = 0; i < paragraph_text.size(); ++i) {
            const std::string mark = std::string("P").append(std::to_string(i));
            std::string paragraph = paragraph_text[i];
            std::string translation = alone[i];
            if (c.layout.find("\r\n") != std::string::npos) {
                paragraph = std::regex_replace(paragraph, std::regex("\n"), "\r\n");
                translation = std::regex_replace(translation, std::regex("\n"), "\r\n");
            }
            input = std::regex_replace(input, std::regex(mark), paragraph);
            expected = std::regex_replace(expected, std::regex(mark), translation);
        }
        dir.write("in.txt", input);
        dir.write("out.txt", "an older file\n");
        const Outcome outcome = run_program(language_arguments("eng_Latn", "fra_Latn") +
                     std::vector<std::string>{"--input", (dir / "in.txt").string(), "--output",
                                              (dir / "out.txt").string()});
        EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.err;
        EXPECT_EQ(outcome.out, "") << c.name;
        EXPECT_EQ(read_file_bytes(dir / "out.txt"), expected) << c.name;
    }
}

TEST_F(NllbTranslate, StandardStreamsAndPlainProgressLinesWhenStandardErrorIsNoTerminal) {
    // 40 sentences on 40 lines: a first call of 32, then 8.
    std::string input;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        const std::string sentence = i % 2 == 0 ? "Hello world!" : "This is a test.";
        input += sentence + "\n";
        expected += library_translation(sentence) + "\n";
    }
    const Outcome outcome = run_program(language_arguments("eng_Latn", "fra_Latn"), input);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.err, "32/40 sentences\n40/40 sentences\n");

    const Outcome empty = run_program(language_arguments("eng_Latn", "fra_Latn"), "\n \n");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "\n \n");
    EXPECT_EQ(empty.err, "");
}

TEST_F(NllbTranslate, ShortLanguageCodesNameTheSameLanguagesAsFloresCodes) {
    const std::string input = "Hello world!\n";
    const std::string expected = library_translation("Hello world!", "zho_Hans") + "\n";
    for (const auto& [source, target] : {std::pair{"en", "zh-Hans"}, std::pair{"EN", "zh"},
                                         std::pair{"eng_Latn", "zho_Hans"}}) {
        const Outcome outcome = run_program(language_arguments(source, target), input);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, expected) << source << " " << target;
    }
}

TEST_F(NllbTranslate, ALineWithAnEmptyTranslationKeepsItsPlace) {
    // The fixture model gives "No." no Russian translation; the library leaves
    // such a sentence out together with a line break.
    const std::string text = "This is a test.\nNo.\nThe quick brown fox jumps over the lazy dog.\n";
    ASSERT_EQ(library_translation("No.", "rus_Cyrl"), "");
    const std::string whole = library_translation(text, "rus_Cyrl");
    ASSERT_EQ(std::count(whole.begin(), whole.end(), '\n'), 1) << whole;

    const Outcome outcome = run_program(language_arguments("eng_Latn", "rus_Cyrl"), text);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, library_translation("This is a test.", "rus_Cyrl") + "\n\n" +
                               library_translation("The quick brown fox jumps over the lazy dog.",
                                                   "rus_Cyrl") +
                               "\n");
}

TEST_F(NllbTranslate, DecodingControlsReachTheLibrary) {
    // Sentences that loop without the controls, so that the controls show.
    const std::string text = "The students are writing an important exam this week. Hello world!";
    nllb::TranslationOptions options;
    options.beam_size = 2;
    const std::string plain = translator->translate(text, "eng_Latn", "fra_Latn", options);
    options.repetition_penalty = 1.3f;
    options.no_repeat_ngram_size = 3;
    options.disable_unk = true;
    options.replace_unknowns = true;
    const std::string controlled = translator->translate(text, "eng_Latn", "fra_Latn", options);
    ASSERT_NE(controlled, plain) << "the fixture should show the controls";

    const Outcome outcome = run_program(language_arguments("eng_Latn", "fra_Latn") +
                                                 std::vector<std::string>{"--repetition-penalty", "1.3",
                                                                          "--no-repeat-ngram-size", "3",
                                                                          "--disable-unk", "--replace-unknowns"},
                                        text + "\n");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, controlled + "\n");
}

TEST_F(NllbTranslate, AlternativesComeOnePerLineBestFirstWithTheirScores) {
    const std::string text = "Hello world! This is a test.";
    nllb::TranslationOptions options;
    options.beam_size = 4;
    options.num_hypotheses = 3;
    const auto alternatives = translator->translate_alternatives(text, "eng_Latn", "fra_Latn", options);
    ASSERT_EQ(alternatives.size(), 3u);
    std::string plain, scored;
    for (const auto& alternative : alternatives) {
        plain += alternative.text + "\n";
        char score[32];
        std::snprintf(score, sizeof score, "%.6f", alternative.score);
        scored += score + std::string("\t") + alternative.text + "\n";
    }
    const auto arguments = language_arguments("eng_Latn", "fra_Latn") +
                           std::vector<std::string>{"--beam", "4", "--alternatives", "3"};
    const Outcome listed = run_program(arguments, text + "\n");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, plain);
    const Outcome with_scores = run_program(arguments + std::vector<std::string>{"--scores"}, text);
    EXPECT_EQ(with_scores.status, 0) << with_scores.err;
    EXPECT_EQ(with_scores.out, scored);

    // One text only: several lines are refused before anything is written.
    const Outcome two_lines = run_program(arguments, "Hello world!\nThis is a test.\n");
    EXPECT_EQ(two_lines.status, 2);
    EXPECT_NE(two_lines.err.find("one line"), std::string::npos) << two_lines.err;
    EXPECT_EQ(two_lines.out, "");
}

TEST_F(NllbTranslate, EachFailureExitsWithTwoAndAMessageAndLeavesTheOutputAlone) {
    std::filesystem::create_directory(dir / "folder");
    dir.write("in.txt", "Hello world!\n");
    const std::string in = (dir / "in.txt").string();
    const std::string out = (dir / "out.txt").string();
    const auto with = [](std::vector<std::string> words) { return words; };
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"missing model directory",
         with({"--model", (dir / "none").string(), "--spm", tiny_spm_file, "--source", "eng_Latn", "--target", "fra_Latn"}),
         "cannot load model"},
        {"bad SentencePiece file",
         with({"--model", tiny_model_dir, "--spm", (fixture_root / "golden.json").string(), "--source", "eng_Latn", "--target", "fra_Latn"}),
         "SentencePiece"},
        {"unknown source", language_arguments("xyz_Latn", "fra_Latn"), "unknown source language \"xyz_Latn\""},
        {"unknown target", language_arguments("eng_Latn", "fra"), "unknown target language \"fra\""},
        {"target not in this model", language_arguments("eng_Latn", "fi"),
         "target language \"fin_Latn\" (Finnish) is not in this model"},
        {"source not in this model", language_arguments("fin_Latn", "fra_Latn"),
         "source language \"fin_Latn\" (Finnish) is not in this model"},
        {"auto as the target", language_arguments("eng_Latn", "auto"), "--target needs a language, not auto"},
        {"auto input in no language", language_arguments("auto", "fra_Latn") + with({"--input", "-"}),
         "cannot tell which of the model's languages the input is in; name it with --source"},
        {"missing input", language_arguments("eng_Latn", "fra_Latn") + with({"--input", (dir / "none.txt").string()}),
         "cannot read '" + (dir / "none.txt").string() + "': No such file or directory"},
        {"input is a folder", language_arguments("eng_Latn", "fra_Latn") + with({"--input", (dir / "folder").string()}),
         "Is a directory"},
        {"output in a missing folder",
         language_arguments("eng_Latn", "fra_Latn") + with({"--output", (dir / "none" / "out.txt").string()}),
         "cannot write '" + (dir / "none" / "out.txt").string() + "': No such file or directory"},
        {"output is a folder", language_arguments("eng_Latn", "fra_Latn") + with({"--output", (dir / "folder").string()}),
         "Is a directory"},
        {"missing option", with({"--model", tiny_model_dir, "--spm", tiny_spm_file, "--source", "eng_Latn"}), "are required"},
        {"unknown option", language_arguments("eng_Latn", "fra_Latn") + with({"--colour", "red"}), "unknown option --colour"},
        {"option without value", language_arguments("eng_Latn", "fra_Latn") + with({"--output"}), "missing value after --output"},
        {"stray argument", language_arguments("eng_Latn", "fra_Latn") + with({"in.txt"}), "unexpected argument in.txt"},
        {"beam not a number", language_arguments("eng_Latn", "fra_Latn") + with({"--beam", "x"}),
         R"(--beam needs a whole number of at least 1, not "x")"},
        {"beam with a space", language_arguments("eng_Latn", "fra_Latn") + with({"--beam", " 4"}),
         R"(--beam needs a whole number of at least 1, not " 4")"},
        {"beam with a plus", language_arguments("eng_Latn", "fra_Latn") + with({"--beam", "+4"}),
         R"(--beam needs a whole number of at least 1, not "+4")"},
        {"beam with more after it",
         language_arguments("eng_Latn", "fra_Latn") + with({"--beam", "2x"}),
         R"(--beam needs a whole number of at least 1, not "2x")"},
        {"dtype is no option here",
         language_arguments("eng_Latn", "fra_Latn") + with({"--dtype", "int8"}),
         "unknown option --dtype"},
        {"beam too large", language_arguments("eng_Latn", "fra_Latn") + with({"--beam", "1000"}), "beam_size must be between 1 and 64"},
        {"repetition penalty not a number", language_arguments("eng_Latn", "fra_Latn") + with({"--repetition-penalty", "x"}),
         "--repetition-penalty needs a number"},
        {"repetition penalty not finite",
         language_arguments("eng_Latn", "fra_Latn") + with({"--repetition-penalty", "inf"}),
         R"(--repetition-penalty needs a number, not "inf")"},
        {"repetition penalty with a plus",
         language_arguments("eng_Latn", "fra_Latn") + with({"--repetition-penalty", "+1.3"}),
         R"(--repetition-penalty needs a number, not "+1.3")"},
        {"repetition penalty zero", language_arguments("eng_Latn", "fra_Latn") + with({"--repetition-penalty", "0"}),
         "repetition_penalty must be a finite number > 0, not 0"},
        {"negative n-gram", language_arguments("eng_Latn", "fra_Latn") + with({"--no-repeat-ngram-size", "-1"}),
         R"(--no-repeat-ngram-size needs a whole number of at least 0, not "-1")"},
        {"no alternatives",
         language_arguments("eng_Latn", "fra_Latn") + with({"--alternatives", "0"}),
         R"(--alternatives needs a whole number of at least 1, not "0")"},
        {"more alternatives than beams", language_arguments("eng_Latn", "fra_Latn") + with({"--alternatives", "3"}),
         "num_hypotheses must be between 1 and beam_size 2, not 3"},
        {"scores without alternatives", language_arguments("eng_Latn", "fra_Latn") + with({"--scores"}),
         "--scores needs --alternatives"},
    };
    for (const auto& c : cases) {
        dir.write("out.txt", "an older file\n");
        // Where a case names no input or output of its own, it uses the files.
        std::vector<std::string> arguments = c.arguments;
        if (std::find(arguments.begin(), arguments.end(), "--input") == arguments.end())
            arguments = with({"--input", in}) + arguments;
        if (std::find(arguments.begin(), arguments.end(), "--output") == arguments.end())
            arguments = with({"--output", out}) + arguments;
        const Outcome outcome = run_program(arguments, "12345\n");
        EXPECT_EQ(outcome.status, 2) << c.name;
        EXPECT_NE(outcome.err.find("nllb-translate: "), std::string::npos) << c.name << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.name << ": " << outcome.err;
        EXPECT_EQ(outcome.out, "") << c.name;
        EXPECT_EQ(read_file_bytes(dir / "out.txt"), "an older file\n") << c.name;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"folder", "in.txt", "out.txt"})) << c.name;
    }
}

std::string without_tags(const std::string& html) {
    std::string text;
    bool in_tag = false;
    for (const char c : html) {
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) text += c;
    }
    return text;
}

// An .html input (or --format html) is translated block by block: each block's
// text reads as the library's translation of its plain text, the page's
// elements stay, and what the markup path cannot take fails with its reason.
TEST_F(NllbTranslate, HtmlKeepsItsMarkupAndTranslatesEachBlockWhole) {
    const std::string page =
        "<!DOCTYPE html><html><head><title>Hello world!</title></head><body>\n"
        "<p>This is a <b>test</b>.</p><ul><li>I love pizza and music.</li></ul>\n"
        "<pre>Hello world!</pre></body></html>\n";
    const auto input = dir.path() / "page.HTML";
    std::FILE* file = std::fopen(input.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(page.data(), 1, page.size(), file);
    std::fclose(file);
    const Outcome outcome = run_program(language_arguments("eng_Latn", "fra_Latn") +
                                        std::vector<std::string>{"--input", input.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Outcome piped = run_program(
        language_arguments("eng_Latn", "fra_Latn") + std::vector<std::string>{"--format", "html"},
        page);
    EXPECT_EQ(piped.out, outcome.out);
    for (const char* kept :
         {"<!DOCTYPE html>", "<title>", "<p>", "</ul>", "<pre>Hello world!</pre>"})
        EXPECT_NE(outcome.out.find(kept), std::string::npos) << kept << " in " << outcome.out;
    // The translations are the tiny model's; entities aside (none here).
    EXPECT_EQ(without_tags(outcome.out),
              library_translation("Hello world!") + "\n" + library_translation("This is a test.") +
                  library_translation("I love pizza and music.") + "\nHello world!\n")
        << outcome.out;

    const Outcome wrong = run_program(language_arguments("eng_Latn", "fra_Latn") +
                                      std::vector<std::string>{"--format", "xml"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--format must be one of text|html|"), std::string::npos) << wrong.err;
    std::string nested;
    for (int i = 0; i < 600; ++i) nested += "<div>";
    const Outcome deep = run_program(
        language_arguments("eng_Latn", "fra_Latn") + std::vector<std::string>{"--format", "html"},
        nested);
    EXPECT_EQ(deep.status, 2);
    EXPECT_NE(deep.err.find("nested more than 512 deep"), std::string::npos) << deep.err;
}

TEST_F(NllbTranslate, ShortOptionsVersionAndOneLineUsageErrorsAsOtherTranslationToolsHaveThem) {
    dir.write("in.txt", "Hello world!\n");
    const Outcome run =
        run_program({"-m", tiny_model_dir, "--spm", tiny_spm_file, "-s", "en", "-t", "de", "--beam",
                     "2", "-i", (dir / "in.txt").string(), "-o", (dir / "out.txt").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file_bytes(dir / "out.txt"),
              library_translation("Hello world!", "deu_Latn") + "\n");

    const Outcome version = run_program({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(
        std::regex_match(version.out, std::regex("nllb-translate [0-9]+\\.[0-9]+(\\.[0-9]+)?\n")))
        << version.out;

    const Outcome misused = run_program({"-x", "--model", tiny_model_dir});
    EXPECT_EQ(misused.status, 2);
    EXPECT_EQ(misused.err, "nllb-translate: unknown option -x (see nllb-translate --help)\n");
    EXPECT_EQ(misused.out, "");
}

TEST_F(NllbTranslate, ListLanguagesNamesTheModelsLanguages) {
    const Outcome listed =
        run_program({"-m", tiny_model_dir, "--spm", tiny_spm_file, "--list-languages"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::istringstream lines(listed.out);
    std::vector<std::string> codes;
    for (std::string line; std::getline(lines, line);)
        codes.push_back(line.substr(0, line.find(' ')));
    // The fixture's 16 language tokens, in the code table's order.
    EXPECT_EQ(codes,
              (std::vector<std::string>{"ar", "de", "en", "fr", "it", "ja", "ko", "nl", "pl", "pt",
                                        "ru", "es", "tr", "uk", "zh-Hans", "zh-Hant"}));
    EXPECT_NE(listed.out.find("fr       fra_Latn  French\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("zh-Hant  zho_Hant  "), std::string::npos) << listed.out;

    const Outcome without_model = run_program({"--list-languages"});
    EXPECT_EQ(without_model.status, 2);
    EXPECT_EQ(
        without_model.err,
        "nllb-translate: --list-languages needs --model and --spm (see nllb-translate --help)\n");
}

TEST_F(NllbTranslate, SourceAutoTranslatesFromTheLanguageTheDetectorFinds) {
    const std::string sentence =
        "The weather is lovely today and we are going for a long walk in the park.";
    const std::string expected = library_translation(sentence) + "\n";
    const Outcome text = run_program(language_arguments("auto", "fra_Latn"), sentence + "\n");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, expected);
    EXPECT_EQ(text.err, "nllb-translate: the input is in English (eng_Latn)\n1/1 sentences\n");

    // HTML is detected by its words, not by its tags.
    const Outcome html = run_program(
        language_arguments("auto", "fra_Latn") + std::vector<std::string>{"--format", "html"},
        "<p class=\"x\">" + sentence + "</p>");
    EXPECT_EQ(html.status, 0) << html.err;
    EXPECT_NE(html.err.find("the input is in English (eng_Latn)"), std::string::npos) << html.err;

    const Outcome alternatives = run_program(
        language_arguments("auto", "fra_Latn") + std::vector<std::string>{"--alternatives", "1"},
        sentence);
    EXPECT_EQ(alternatives.status, 0) << alternatives.err;
    EXPECT_EQ(alternatives.out, expected);
}

TEST_F(NllbTranslate, HelpNamesEveryOption) {
    const Outcome outcome = run_program({"--help"});
    EXPECT_EQ(outcome.status, 0);
    for (const char* option : {"-m, --model", "--spm", "-s, --source", "-t, --target", "--beam",
                               "-i, --input", "-o, --output", "--list-languages", "--version",
                               "--repetition-penalty", "--no-repeat-ngram-size", "--disable-unk",
                               "--replace-unknowns", "--alternatives", "--scores", "--format"})
        EXPECT_NE(outcome.out.find(option), std::string::npos) << option;
}

}  // namespace
