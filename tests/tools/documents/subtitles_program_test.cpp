// nllb-translate run on subtitles with the tiny model: every sentence comes
// back as the library translates it alone, shared out over the cues it ran
// over with a word for each, and everything around the cue texts byte for
// byte; a broken file fails naming its line and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/translator.h"
#include "documents/subtitles.h"
#include "program_run.h"

namespace {

using nllb::documents::Subtitles;
using nllb::testing::ProgramOutcome;
using nllb::testing::run_program;
using nllb::testing::TempDir;

// The two paths below are built from this one while statics are initialised, which follows
// declaration order within a file, so it has to stay first.
const std::string data = NLLB_TEST_DATA_DIR;
const std::string model = data + "/tiny-nllb/model-int8";
const std::string spm = data + "/tiny-nllb/spm.model";

// Runs the program itself, not the library, and leaves the exit status for the caller to check.
// The language pair has to match the one given to translator.translate below, since the two
// results are compared.
ProgramOutcome translate_file(const std::string& input, const std::string& output) {
    return run_program(NLLB_TRANSLATE_PROGRAM, {"--model", model, "--spm", spm, "--source", "eng_Latn", "--target",
                                                "fra_Latn", "--input", input, "--output", output});
}

// Each cue's text as a player shows it: the lines after its timing, tags
// left out, joined by spaces.
std::vector<std::string> cue_texts(const std::string& file) {
    // Matches a <...> tag or a brace group that opens with a backslash, so "{\an8}for a walk"
    // becomes "for a walk" while plain braces stay.
    static const std::regex tags(R"(<[^>]*>|\{\\[^}]*\})");
    std::vector<std::string> texts;
    std::istringstream in(file);
    bool in_cue = false;
    for (std::string line; std::getline(in, line);) {
        // getline leaves the \r of a CRLF ending. If it stayed, a blank line would not look empty
        // and the cue would run on into the next number.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Text counts only from a timing line to the next blank one, so numbers, identifiers, NOTE
        // and STYLE are passed over. A cue without text still adds an empty entry, which keeps
        // indexes in step with cue numbers.
        if (line.find("-->") != std::string::npos) {
            texts.emplace_back();
            in_cue = true;
        } else if (line.empty()) {
            in_cue = false;
        } else if (in_cue) {
            texts.back() += (texts.back().empty() ? "" : " ") + std::regex_replace(line, tags, "");
        }
    }
    return texts;
}

// Splits at whitespace and joins with one space, so line breaks, doubled spaces and cue borders
// make no difference when texts are compared.
std::string single_spaced(const std::string& text) {
    std::istringstream words(text);
    std::string out;
    for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

TEST(SubtitlesProgram, EverySentenceIsTranslatedOverItsCuesAndTheRestKept) {
    // In the first file a sentence runs over cues 2 and 3, in the second over the first three
    // cues. The byte order mark is a literal of its own because a hex escape would otherwise
    // swallow the digit 1 after it.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"film.srt",
         "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,000\r\nThe cat sleeps on the chair.\r\n\r\n"
         "2\r\n00:00:03,000 --> 00:00:04,500\r\n<i>We are going</i>\r\n\r\n"
         "3\r\n00:00:04,600 --> 00:00:05,500\r\n{\\an8}for a walk\r\nin the park.\r\n\r\n"
         "4\r\n00:01:00,000 --> 00:01:02,000\r\nIt is late.\r\n"},
        {"film.vtt",
         "WEBVTT\n\nNOTE made by hand\n\nSTYLE\n::cue { color: white }\n\n"
         "a\n00:01.000 --> 00:02.000 line:0\n<v Ann>The cat sleeps</v>\n\n"
         "00:02.000 --> 00:03.000\non the chair\n\n"
         "00:03.000 --> 00:04.500\nnear the door.\n\n"
         "00:05.000 --> 00:06.500\nWe are going for a walk.\n"},
    };
    const nllb::Translator translator(model, spm);
    for (const auto& [name, source] : files) {
        const TempDir dir;
        dir.write(name, source);
        const std::string output = (dir / ("out-" + name)).string();
        const ProgramOutcome run = translate_file((dir / name).string(), output);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string written = nllb::testing::read_file_bytes(output);
        const auto kind = name.ends_with(".srt") ? Subtitles::Kind::srt : Subtitles::Kind::vtt;
        const Subtitles before(kind, source);
        const Subtitles after(kind, written);
        // The SRT sample gives 3 blocks for 4 cues. With one block per cue, the sharing checks
        // below would prove nothing.
        ASSERT_LT(before.blocks().size(), before.cue_count()) << "a sentence runs over cues";
        const std::vector<std::string> written_cues = cue_texts(written);
        // Also guards the indexing of written_cues below.
        ASSERT_EQ(written_cues.size(), before.cue_count()) << written;
        for (std::size_t i = 0; i < before.blocks().size(); ++i) {
            const std::string translation = single_spaced(
                translator.translate(nllb::markup::plain_text(before.blocks()[i]), "eng_Latn", "fra_Latn"));
            const Subtitles::CueRange cues = before.cues_of(i);
            std::string shared;
            for (std::size_t c = cues.first; c < cues.first + cues.count; ++c) {
                // Spaces plus one is the word count of the single-spaced translation. Three cues
                // with only two words skip the check, as one cue must then stay empty.
                if (std::count(translation.begin(), translation.end(), ' ') + 1 >= static_cast<long>(cues.count)) {
                    EXPECT_FALSE(written_cues[c].empty()) << name << " cue " << c << ":\n" << written;
                }
                shared += (shared.empty() ? "" : " ") + written_cues[c];
            }
            EXPECT_EQ(single_spaced(shared), translation) << name << " block " << i;
        }
        // What lies between the cue texts is the source's: the texts written
        // as empty blocks give both files the same bytes.
        const std::vector<nllb::markup::Projection> empty(before.blocks().size());
        // The translation may end its sentences elsewhere than the source, so the written file can
        // have another number of blocks; each list is sized from its own document.
        EXPECT_EQ(after.render(std::vector<nllb::markup::Projection>(after.blocks().size())), before.render(empty))
            << written;
    }
}

TEST(SubtitlesProgram, ABrokenTimingFailsNamingTheLineAndWritesNothing) {
    const TempDir dir;
    dir.write("bad.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello.\n\n2\n00:00:03,000 -> 00:00:04,000\nBye.\n");
    const ProgramOutcome run = translate_file((dir / "bad.srt").string(), (dir / "out.srt").string());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("line 6"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.srt"));
    // Only bad.srt may remain, which also catches a partial file left under another name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / ""), {}), 1);
}

}  // namespace
