// nllb-translate with --memory, run as a program on the tiny fixture model:
// TMX in and out, sentences taken from the memory, and the files refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/translator.h"
#include "program_run.h"
#include "temp_dir.h"

namespace {

using nllb::testing::read_file_bytes;
using nllb::testing::TempDir;

// Runs the translate program as a child process and judges it by exit status, output, error text
// and the files it leaves. Each test works in its own temporary folder, imports two_pairs_tmx into
// a fresh memory database and then uses that memory in later runs, so the pairs have to survive
// from one process to the next. The first test compares a translation with one made in this
// process by nllb::Translator on the same model. The second sends bad input and then exports the
// memory to show that its pairs are still there.
const std::filesystem::path fixture_root = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";
const std::string tiny_model_dir = (fixture_root / "model-int8").string();
const std::string tiny_spm_file = (fixture_root / "spm.model").string();

nllb::testing::ProgramOutcome run_program(const std::vector<std::string>& arguments,
                                          const std::string& stdin_text = "") {
    return nllb::testing::run_program(NLLB_TRANSLATE_PROGRAM, arguments, {}, stdin_text);
}

// One English sentence has a French partner and the other a German one, so a run into French can
// use only the first pair. The DOCTYPE merely names an external DTD and has to be accepted, unlike
// the inline declarations in the refusal test. The &amp; checks that escaping survives import and
// export.
const std::string two_pairs_tmx = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE tmx SYSTEM "tmx14.dtd">
<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en"
  creationtool="test" creationtoolversion="1" o-tmf="test"/>
<body>
  <tu><tuv xml:lang="en"><seg>This is a test.</seg></tuv><tuv xml:lang="fr"><seg>Ceci est un essai.</seg></tuv></tu>
  <tu><tuv xml:lang="en"><seg>I love pizza and music.</seg></tuv><tuv xml:lang="de"><seg>Ich mag Pizza &amp; Musik.</seg></tuv></tu>
</body></tmx>)";

TEST(TranslateMemory, ImportedPairsTranslateTheirSentencesAndTheModelTheRest) {
    const TempDir dir;
    dir.write("pairs.tmx", two_pairs_tmx);
    const std::string memory = (dir / "memory.sqlite").string();
    const auto imported =
        run_program({"--memory", memory, "--import", (dir / "pairs.tmx").string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.err.find("2 pairs stored"), std::string::npos) << imported.err;

    const std::vector<std::string> translate = {
        "--model", tiny_model_dir, "--spm", tiny_spm_file, "--source",
        "en",      "--target",     "fr",    "--memory",    memory};
    // The first line mixes a sentence for the model with one for the memory. The extra spaces
    // inside "This   is a test." must not prevent a match, while the two spaces between the
    // sentences must come out unchanged.
    const auto translated =
        run_program(translate, "Hello world!  This   is a test.\nThis is a test.\n");
    ASSERT_EQ(translated.status, 0) << translated.err;
    const nllb::Translator translator(tiny_model_dir, tiny_spm_file);
    // The expected text for the sentence that is not in the memory comes from the library itself,
    // so the test does not depend on what the tiny model answers.
    const std::string model = translator.translate("Hello world!", "eng_Latn", "fra_Latn", {});
    EXPECT_EQ(translated.out, model + "  Ceci est un essai.\nCeci est un essai.\n");
    // The same sentence is counted once for each line it appears on, which makes 2.
    EXPECT_NE(translated.err.find("2 sentences from the translation memory"), std::string::npos)
        << translated.err;

    // Exported and imported into a new memory, then exported again: the same file.
    const auto first = run_program({"--memory", memory, "--export", (dir / "first.tmx").string()});
    ASSERT_EQ(first.status, 0) << first.err;
    // Import and export are given in one run on a database that does not exist yet; the export
    // must already contain what the import stored.
    const auto moved =
        run_program({"--memory", (dir / "second.sqlite").string(), "--import",
                     (dir / "first.tmx").string(), "--export", (dir / "second.tmx").string()});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(read_file_bytes(dir / "second.tmx"), read_file_bytes(dir / "first.tmx"));
    EXPECT_NE(read_file_bytes(dir / "first.tmx").find("<seg>Ich mag Pizza &amp; Musik.</seg>"),
              std::string::npos);
}

TEST(TranslateMemory, RefusedFilesSayWhyAndLeaveTheMemoryAsItWas) {
    const TempDir dir;
    dir.write("pairs.tmx", two_pairs_tmx);
    dir.write("laughs.tmx",
              "<!DOCTYPE tmx [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
              "<tmx version=\"1.4\"><body/></tmx>");
    dir.write("huge.tmx", "");
    // 257 << 20 is 269484032 bytes, one MiB above the limit of 256 MiB named in the expected
    // message.
    std::filesystem::resize_file(dir / "huge.tmx", std::uintmax_t{257} << 20);  // sparse: no disk used
    dir.write("not-a-memory.sqlite",
              "this is a text file, not a database, and it is long enough to tell");
    const std::string memory = (dir / "memory.sqlite").string();
    // Fills the memory with two pairs first; without them the final count could not show that the
    // refused imports changed nothing.
    ASSERT_EQ(run_program({"--memory", memory, "--import", (dir / "pairs.tmx").string()}).status,
              0);

    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"a DTD",
         {"--memory", memory, "--import", (dir / "laughs.tmx").string()},
         "declares its own DTD"},
        {"no memory",
         {"--import", (dir / "pairs.tmx").string()},
         "--import and --export need --memory"},
        {"not a memory",
         {"--memory", (dir / "not-a-memory.sqlite").string(), "--export",
          (dir / "out.tmx").string()},
         "not a translation memory"},
        {"a TMX too large to read", {"--memory", memory, "--import", (dir / "huge.tmx").string()},
         "larger than 256 MiB"},
        {"a missing TMX",
         {"--memory", memory, "--import", (dir / "missing.tmx").string()},
         "missing.tmx"},
    };
    for (const auto& c : cases) {
        const auto outcome = run_program(c.arguments);
        // Each refusal ends with status 2 and a message that names its cause, so a crash or a
        // failure for another reason does not pass.
        EXPECT_EQ(outcome.status, 2) << c.what;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.what << ": " << outcome.err;
    }
    // The refused export must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.tmx"));
    const auto exported =
        run_program({"--memory", memory, "--export", (dir / "after.tmx").string()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.err.find("2 pairs written"), std::string::npos) << exported.err;
}

}  // namespace
