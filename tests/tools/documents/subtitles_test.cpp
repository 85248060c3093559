/*
 * Checks how Subtitles cuts SRT and WebVTT bytes into blocks of text, joining cues whose sentence
 * runs on, and how it writes translations back into the same cues. Most tests follow one path:
 * parse the bytes, combine a block with a Translation through markup::project, and hand the
 * projections to render in block order, one for each block. Round trips use an identity
 * translation and expect the source bytes; other tests set text and alignment by hand or at random
 * to fix where words, tags and line breaks land. The rest cover refused, odd and very large input
 * and the lookup of formats by name.
 */
#include "documents/subtitles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "documents/formats.h"
#include "html/identity_translation.h"

namespace nllb::documents {
namespace {

// Gives every block its own text back, so a difference from the source bytes comes from reading or
// writing and not from translation.
std::string render_identity(const Document& document) {
    std::vector<markup::Projection> projections;
    for (const markup::Block& block : document.blocks())
        projections.push_back(markup::project(block, testing::identity_translation(block)));
    return document.render(projections);
}

std::vector<std::string> plain_texts(const Document& document) {
    std::vector<std::string> texts;
    for (const markup::Block& block : document.blocks()) texts.push_back(markup::plain_text(block));
    return texts;
}

TEST(Subtitles, SrtComesBackByteForByteWhenEachWordStays) {
    const std::string srt =
        "\xEF\xBB\xBF"
        "1\r\n00:00:01,000 --> 00:00:02,500\r\n{\\an8}<i>Hello</i> there,\r\n<font color=\"#ffff00\">my friend</font> here.\r\n\r\n"
        "2\r\n00:00:03,000 --> 00:00:04,000 X1:10 X2:20\r\nA <ruby>word</ruby> <b>bold</b> <u>under</u>\r\n\r\n"
        "3\r\n00:00:05,000 --> 00:00:06,000\r\n- One\r\n- Two\r\n";
    const Subtitles subtitles(Subtitles::Kind::srt, srt);
    // Cue 1 ends with a full stop and closes its block. Cue 2 has no closing mark, so cue 3 joins
    // it, and three cues make two blocks. Line breaks inside and between cues become single
    // spaces.
    EXPECT_EQ(plain_texts(subtitles),
              (std::vector<std::string>{"Hello there, my friend here.", "A word bold under - One - Two"}));
    EXPECT_EQ(render_identity(subtitles), srt);
}

TEST(Subtitles, VttKeepsItsHeaderNotesStylesRegionsAndCueSettings) {
    // The arrow inside the NOTE must not be taken for a cue timing. The timings come with and
    // without hours, and the second cue carries a timestamp tag inside its text.
    const std::string vtt =
        "WEBVTT - a title\n\n"
        "REGION\nid:fred width:40%\n\n"
        "STYLE\n::cue(.yellow) { color: yellow }\n\n"
        "NOTE a note --> with an arrow\n\n"
        "intro\n00:01.000 --> 00:02.000 align:start line:0\n<v Bob>Tom &amp; Jerry</v> run\n\n"
        "01:00:03.000 --> 01:00:04.000\n<c.yellow>Yellow</c> and <00:00:03.500>late &lt;3\n";
    const Subtitles subtitles(Subtitles::Kind::vtt, vtt);
    // Entities are decoded here, so a translator sees & and <, and render has to escape them again
    // for the next check to hold. "run" ends no sentence, hence the single block.
    EXPECT_EQ(plain_texts(subtitles), (std::vector<std::string>{"Tom & Jerry run Yellow and late <3"}));
    EXPECT_EQ(render_identity(subtitles), vtt);
}

TEST(Subtitles, StylesFollowTheAlignedWords) {
    const Subtitles subtitles(Subtitles::Kind::srt, "1\n00:00:01,000 --> 00:00:02,000\n<i>Hello</i> world\n");
    markup::Translation translation;
    translation.text = "Welt Hallo";
    // Each pair is a byte range in the translation, then one in the source, with the end excluded.
    // "Welt" at 0 to 4 comes from "world" at 6 to 11, and "Hallo" at 5 to 10 from "Hello" at 0 to
    // 5, so the italics move to the second word.
    translation.alignment = {{{0, 4}, {6, 11}}, {{5, 10}, {0, 5}}};
    const auto projection = markup::project(subtitles.blocks().at(0), translation);
    EXPECT_EQ(subtitles.render({projection}), "1\n00:00:01,000 --> 00:00:02,000\nWelt <i>Hallo</i>\n");
}

// SRT cues, numbered from 1, with these texts.
std::string srt_of(const std::vector<std::string>& texts) {
    // All cues share one timing. The helper builds both input and expected output, so only the
    // texts can differ.
    std::string srt;
    for (std::size_t i = 0; i < texts.size(); ++i)
        srt += std::to_string(i + 1) + "\n00:00:01,000 --> 00:00:02,000\n" + texts[i] + "\n\n";
    return srt;
}

TEST(Subtitles, CuesJoinWhileTheirSentenceRunsOn) {
    struct Case {
        std::vector<std::string> cues;
        std::vector<std::string> blocks;
    };
    // The second case ends every cue with a closing mark, some followed by a quote, a bracket or a
    // closing tag, and nothing joins. In the third, commas, semicolons, colons and dashes do not
    // end a sentence, so six cues become one block.
    const std::vector<Case> cases = {
        {{"I was going", "to the <i>store</i>.", "Fine!"}, {"I was going to the store.", "Fine!"}},
        {{"He said \"stop.\"", "<i>Really?</i>", "Yes\u2026", "\u6211\u4EEC\u8D70\u5427\u3002",
          "\uFF08\u597D\u7684\u3002\uFF09", "dots...", "Fin.)"},
         {"He said \"stop.\"", "Really?", "Yes\u2026", "\u6211\u4EEC\u8D70\u5427\u3002",
          "\uFF08\u597D\u7684\u3002\uFF09", "dots...", "Fin.)"}},
        {{"a,", "b;", "c:", "- d", "e -", "f."}, {"a, b; c: - d e - f."}},
        // A cue with no words stands alone: it has nothing to share.
        {{"Wait", "{\\an8}", "go on."}, {"Wait", "{\\an8}", "go on."}},
    };
    for (const Case& c : cases) {
        const Subtitles subtitles(Subtitles::Kind::srt, srt_of(c.cues));
        std::vector<std::string> expected = c.blocks;
        // In the expected blocks the override only marks the place of the cue without words; its
        // block has empty plain text.
        for (std::string& text : expected)
            if (text == "{\\an8}") text.clear();
        EXPECT_EQ(plain_texts(subtitles), expected) << c.cues.front();
        EXPECT_EQ(subtitles.cue_count(), c.cues.size());
    }
    // A file without punctuation is read in pieces: so many cues, so many bytes.
    const Subtitles many(Subtitles::Kind::srt, srt_of(std::vector<std::string>(Subtitles::kMaxCuesPerBlock + 1, "la")));
    ASSERT_EQ(many.blocks().size(), 2u);
    EXPECT_EQ(many.cues_of(0).count, Subtitles::kMaxCuesPerBlock);
    EXPECT_EQ(many.cues_of(1).first, Subtitles::kMaxCuesPerBlock);
    // Two such texts and the space between them just fit, and a third does not. With a limit of
    // 100 each would have 49 bytes: two make 99, three would make 149.
    const std::string long_text(Subtitles::kMaxBlockBytes / 2 - 1, 'x');
    const Subtitles long_cues(Subtitles::Kind::srt, srt_of({long_text, long_text, long_text}));
    ASSERT_EQ(long_cues.blocks().size(), 2u);
    EXPECT_EQ(long_cues.cues_of(1).count, 1u);
}

// Renders a file of one block translated as given.
std::string render_one(const Subtitles& subtitles, const markup::Translation& translation) {
    // Passes exactly one projection, so the file must have one block; at() throws if it has none.
    return subtitles.render({markup::project(subtitles.blocks().at(0), translation)});
}

TEST(Subtitles, ASentenceOverCuesIsSharedOutByTheAlignment) {
    const Subtitles subtitles(Subtitles::Kind::srt, "1\n00:00:01,000 --> 00:00:02,000\n<i>I was going</i>\n\n"
                                                    "2\n00:00:03,000 --> 00:00:04,000\n{\\an8}to the\nstore.\n");
    ASSERT_EQ(subtitles.blocks().size(), 1u);
    ASSERT_EQ(markup::plain_text(subtitles.blocks()[0]), "I was going to the store.");
    markup::Translation translation;
    translation.text = "Moi j'allais au magasin.";
    // In the source, cue 1 covers bytes 0 to 11 and cue 2 starts at 12. "Moi" and "j'allais" point
    // into the first cue, "au" and "magasin." into the second. The line break before "store." at
    // 19 falls between the last two, as "au" comes from 12 to 14.
    translation.alignment = {{{0, 3}, {0, 1}}, {{4, 12}, {6, 11}}, {{13, 15}, {12, 14}}, {{16, 24}, {19, 25}}};
    // Each cue keeps its timing, its position override and its line break.
    EXPECT_EQ(render_one(subtitles, translation), "1\n00:00:01,000 --> 00:00:02,000\n<i>Moi j'allais</i>\n\n"
                                                  "2\n00:00:03,000 --> 00:00:04,000\n{\\an8}au\nmagasin.\n");

    // All of it aligned to the first cue's words: the next still gets the last word.
    translation.alignment = {{{0, 3}, {0, 1}}, {{4, 12}, {2, 5}}, {{13, 15}, {6, 11}}, {{16, 24}, {6, 11}}};
    // "magasin." is moved to cue 2 but keeps the italics of "going", the word it is aligned to, so
    // the tag is opened again there. With no word left on the other side of it, the line break is
    // dropped.
    EXPECT_EQ(render_one(subtitles, translation), "1\n00:00:01,000 --> 00:00:02,000\n<i>Moi j'allais au</i>\n\n"
                                                  "2\n00:00:03,000 --> 00:00:04,000\n{\\an8}<i>magasin.</i>\n");
}

TEST(Subtitles, WithoutAlignmentTheCuesShareByTheirSourceLengths) {
    struct Case {
        std::vector<std::string> cues;
        std::string translation;
        std::vector<std::string> shares;
    };
    // In the first case cue 1 has 13 of the 18 source bytes, about 72 percent, and the nearest
    // word border puts three of the four words there. In the second it has 11 of 24, a little
    // under half, and gets two of the six characters.
    const std::vector<Case> cases = {
        {{"one two three", "four."}, "uno dos tres cuatro.", {"uno dos tres", "cuatro."}},
        // Unspaced scripts are cut between characters, never before a closing mark.
        {{"I was going", "to the store."}, "\u6211\u8981\u53BB\u5546\u5E97\u3002",
         {"\u6211\u8981", "\u53BB\u5546\u5E97\u3002"}},
        // Too few words: the first cues get one each.
        {{"so", "very", "long, was it."}, "Oui  !", {"Oui", "!", ""}},
        {{"so", "very", "long, was it."}, "", {"", "", ""}},
    };
    for (const Case& c : cases) {
        const Subtitles subtitles(Subtitles::Kind::srt, srt_of(c.cues));
        ASSERT_EQ(subtitles.blocks().size(), 1u);
        markup::Translation translation;
        translation.text = c.translation;
        // The expected file still holds the number, timing and blank line of a cue whose share is
        // empty.
        EXPECT_EQ(render_one(subtitles, translation), srt_of(c.shares)) << c.translation;
    }
}

TEST(Subtitles, AnyTranslationOfJoinedCuesWritesTheSameCuesBack) {
    // Cues without punctuation, with tags, overrides and breaks, "translated"
    // into random words with random (also broken) alignments: the file must
    // read back with its numbers, timings and blank lines in place.
    std::mt19937 random(7);
    // No entry ends a sentence, so cues join freely. A cue may still consist of the override
    // alone, which has no words and splits the blocks around it.
    const std::vector<std::string> words = {"a", "bb", "<i>c</i>", "{\\an8}", "\u6F22\u5B57", "d\ne", "<v X>f</v>", "g,"};
    const std::vector<std::string> translated = {"x", "yy", "\u3002", "z.", "  ", "\u4E2D\u6587", "&"};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> cues(1 + random() % 10);
        for (std::string& cue : cues)
            for (std::size_t w = 0, n = 1 + random() % 4; w < n; ++w) cue += (w ? " " : "") + words[random() % words.size()];
        const Subtitles subtitles(Subtitles::Kind::srt, srt_of(cues));
        std::vector<markup::Projection> projections;
        for (const markup::Block& block : subtitles.blocks()) {
            const std::size_t source_size = markup::plain_text(block).size();
            markup::Translation translation;
            // With no words drawn the text is empty, and a draw may consist of spaces alone.
            for (std::size_t w = 0, n = random() % 12; w < n; ++w) translation.text += translated[random() % translated.size()] + " ";
            for (std::size_t p = 0, n = random() % 8; p < n; ++p) {
                // Ranges may start up to 2 bytes past the end and stop up to 5 past it, be empty,
                // or cut a character in two. Adding 3 also keeps the modulus above zero for an
                // empty text.
                const std::size_t t = random() % (translation.text.size() + 3), s = random() % (source_size + 3);
                translation.alignment.push_back({{t, t + random() % 4}, {s, s + random() % 4}});
            }
            projections.push_back(markup::project(block, translation));
        }
        const std::string written = subtitles.render(projections);
        // A cue left without words (too few of them) reads back as a cue without text.
        const Subtitles again(Subtitles::Kind::srt, written);
        const std::vector<markup::Projection> empty(subtitles.blocks().size());
        // Empty projections strip the texts and leave only the frame of numbers, timings and blank
        // lines. The random words include full stops, so the written file may divide into other
        // blocks than the source and needs a list of its own size.
        ASSERT_EQ(again.render(std::vector<markup::Projection>(again.blocks().size())), subtitles.render(empty))
            << written;
    }
}

TEST(Subtitles, ALineBreakNeverLeavesAnEmptyLineNorLeadingSpaces) {
    const Subtitles subtitles(Subtitles::Kind::vtt, "WEBVTT\n\n00:01.000 --> 00:02.000\none\ntwo.\n\n00:03.000 --> 00:04.000\nx\n");
    // No alignment: the break goes to the end of the sentence, the text
    // stays on one line and the cue does not end early.
    markup::Translation one;
    // The special characters have to be escaped on writing, or <tres> would read back as a tag.
    // The text has no alignment, so nothing tells where the source's line break belongs.
    one.text = "uno dos & <tres>";
    markup::Translation two;
    two.text = "equis";
    const std::string out =
        subtitles.render({markup::project(subtitles.blocks()[0], one), markup::project(subtitles.blocks()[1], two)});
    // An empty line would end a WebVTT cue, so the break that lands at the end must not be written
    // as a second newline.
    EXPECT_EQ(out, "WEBVTT\n\n00:01.000 --> 00:02.000\nuno dos &amp; &lt;tres&gt;\n\n00:03.000 --> 00:04.000\nequis\n");
}

TEST(Subtitles, UnclosedStylesAreClosedAtTheCueEnd) {
    const Subtitles subtitles(Subtitles::Kind::vtt, "WEBVTT\n\n00:01.000 --> 00:02.000\n<v Ann>Hi </i>there\n");
    // Here the identity render differs from the source: the open voice tag gains its </v> before
    // the line ends, while the stray </i>, which closes nothing, is kept as it stands.
    EXPECT_EQ(render_identity(subtitles), "WEBVTT\n\n00:01.000 --> 00:02.000\n<v Ann>Hi </i>there</v>\n");
}

TEST(Subtitles, BrokenFilesAreRefusedNamingTheLine) {
    struct Case {
        Subtitles::Kind kind;
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Subtitles::Kind::srt, "1\n00:00:01,000 --> 00:00:02,000\nok\n\n2\n00:00:03 --> 00:00:04,000\nbad\n",
         "line 6: not a SubRip (.srt) cue timing"},
        {Subtitles::Kind::srt, "1\r\n00:00:01,000 -> 00:00:02,000\r\ntext\r\n", "line 2:"},
        {Subtitles::Kind::srt, "1\n00:00:01,000 --> 00:61:02,000\ntext\n", "line 2:"},
        {Subtitles::Kind::srt, "<html><body>not subtitles</body></html>", "line 1:"},
        {Subtitles::Kind::srt, "7\n", "line 2:"},
        {Subtitles::Kind::vtt, "1\n00:00:01,000 --> 00:00:02,000\ntext\n", "line 1: a WebVTT file starts with WEBVTT"},
        {Subtitles::Kind::vtt, "WEBVTT\n\n00:01,000 --> 00:02.000\ntext\n", "line 3: not a WebVTT (.vtt) cue timing"},
        {Subtitles::Kind::vtt, "WEBVTTX\n", "line 1:"},
    };
    for (const Case& c : cases) {
        try {
            Subtitles subtitles(c.kind, c.bytes);
            // Reached only when the constructor accepts the bytes. An exception of another type is
            // not caught here and fails the test as well.
            ADD_FAILURE() << "accepted: " << c.bytes;
        } catch (const SubtitleError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(Subtitles, OddButReadableInput) {
    // Empty file, blank lines only, a cue with no text: nothing to translate, bytes kept.
    for (const std::string bytes : {"", "\n\r\n  \n", "1\n00:00:01,000 --> 00:00:02,000\n\n"}) {
        const Subtitles subtitles(Subtitles::Kind::srt, bytes);
        EXPECT_TRUE(subtitles.blocks().empty());
        // No blocks means no projections. A cue with no text line makes no block, unlike one
        // holding only an override, which makes a block with empty text.
        EXPECT_EQ(subtitles.render({}), bytes);
    }
    // Invalid UTF-8 is read as U+FFFD; unclosed '<' and '{\' stay text.
    const Subtitles bad(Subtitles::Kind::srt, "1\n00:00:01,000 --> 00:00:02,000\na\xFF\xC3 <b {\\an8\n");
    // \xFF can start no character and \xC3 lacks its second byte, so each becomes one U+FFFD and
    // the space after them survives.
    EXPECT_EQ(plain_texts(bad), (std::vector<std::string>{"a\xEF\xBF\xBD\xEF\xBF\xBD <b {\\an8"}));
}

TEST(Subtitles, ManyCuesAndLongUnclosedLinesReadInOnePass) {
    // CUES changes the size of the run. It has to be large enough to fill a first block of
    // kMaxCuesPerBlock cues, as checked below; atoi turns text that is not a number into 0.
    const int cues = std::getenv("CUES") ? std::atoi(std::getenv("CUES")) : 100000;
    std::string srt;
    for (int i = 1; i <= cues; ++i)
        srt += std::to_string(i) + "\n00:00:01,000 --> 00:00:02,000\n<i>cue</i> " + std::to_string(i) + "\n\n";
    // By default 200000 of each opening character with no closing one. A reader that searched the
    // rest of the line from every one of them would take quadratic time, which shows as a very
    // long run.
    srt += "100001\n00:00:01,000 --> 00:00:02,000\n" + std::string(cues * 2, '<') + std::string(cues * 2, '{') + "\n";
    const Subtitles subtitles(Subtitles::Kind::srt, srt);
    ASSERT_EQ(subtitles.cue_count(), static_cast<std::size_t>(cues) + 1);
    // None of the numbered cues ends a sentence, so the first block grows until it reaches the cue
    // limit.
    EXPECT_EQ(subtitles.cues_of(0).count, Subtitles::kMaxCuesPerBlock);
    EXPECT_EQ(render_identity(subtitles), srt);
}

TEST(Subtitles, TheRegistryKnowsThemByNameAndRefusesOtherContent) {
    // The extension is matched without regard to case, and a dot in a directory name does not
    // disturb the lookup.
    EXPECT_EQ(format_of_name("film.SRT"), Format::srt);
    EXPECT_EQ(format_of_name("dir.vtt/film.vtt"), Format::vtt);
    EXPECT_EQ(format_named("srt"), Format::srt);
    EXPECT_EQ(format_named("vtt"), Format::vtt);
    // The caller's format decides how the bytes are read, with no fallback to the other kind: the
    // same content is refused as SRT and opens as WebVTT. "x" has no closing mark, so the end of
    // the file closes its block.
    EXPECT_THROW(open_document(Format::srt, "WEBVTT\n\n00:01.000 --> 00:02.000\nx\n"), SubtitleError);
    EXPECT_EQ(open_document(Format::vtt, "WEBVTT\n\n00:01.000 --> 00:02.000\nx\n")->blocks().size(), 1u);
}

}  // namespace
}  // namespace nllb::documents
