// The projection on hand-written alignments, written back as markup, and on
// the inputs a caller should never send.
#include <gtest/gtest.h>

#include <cctype>
#include <numeric>

#include "markup/markup_projection.h"
#include "markup_fixture.h"
#include "projection_invariants.h"

namespace nllb::markup {
namespace {

using testing::WordPairs;

// Runs project over a table of markup cases and over malformed or very large blocks, then judges
// the result against exact markup where a case states it and by projection_faults throughout. A
// table case goes from markup to a block, from word pairs to byte ranges in the block's plain
// text, through project, and back to markup for the comparison. The bad-input tests write their
// byte ranges directly, because word pairs can only name text that exists.
struct Case {
    const char* name;
    std::string source;       // markup
    std::string translation;  // plain
    WordPairs pairs;          // target word, source word
    std::string expected;     // markup
    bool fell_back = false;
    std::vector<SentencePair> sentences = {};
};

// GoogleTest finds this overload by the argument's type when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MarkupProjectionCases : public ::testing::TestWithParam<Case> {};

// The pairs are looked up as substrings, the first occurrence winning, so an aligned word must not
// turn up earlier in its text. In the first case "your" is found at 19 to 23 of "Press Save to
// keep your changes." and "tua" at 0 to 3 of the translation, which gives the piece {{0, 3}, {19,
// 23}}.
TEST_P(MarkupProjectionCases, WritesTheExpectedMarkup) {
    const Case& c = GetParam();
    const testing::MarkupBlock source = testing::block_from_markup(c.source);
    Translation translation{c.translation, {}, c.sentences};
    translation.alignment = testing::alignment_of(plain_text(source.block), c.translation, c.pairs);
    const Projection projection = project(source.block, translation);
    EXPECT_EQ(testing::markup_from_projection(source, projection), c.expected);
    EXPECT_EQ(projection.fell_back, c.fell_back);
    // well_formed stays at its default of true, which holds because block_from_markup numbers
    // elements as they open, so a child's index is above its parent's.
    EXPECT_EQ(testing::projection_faults({source.block, translation, projection}), "");
}

// Sentence ranges count plain bytes too. In the one case that has them, "Hello world." is 0 to 12
// and "Bonjour monde." 0 to 14; the image stands at source byte 11, inside that first pair, so it
// comes back at target byte 14, before the space that leads to "Au revoir.".
const Case kCases[] = {
    {"reordered words keep their styles",
     "Press <b>Save</b> to keep your <a>changes</a>.",
     "tua changi keepa, Savo pressu.",
     {{"tua", "your"},
      {"changi", "changes"},
      {"keepa", "keep"},
      {"Savo", "Save"},
      {"pressu", "Press"}},
     "tua <a>changi </a>keepa, <b>Savo </b>pressu."},
    {"a style comes back in as many pieces as the reordering makes",
     "<b>big red</b> car",
     "rouge voiture grande",
     {{"rouge", "red"}, {"voiture", "car"}, {"grande", "big"}},
     "<b>rouge </b>voiture <b>grande</b>"},
    {"a link covers the words between its aligned words",
     "Read <a>the full manual</a> now.",
     "Lesa manua nu fulla.",
     {{"Lesa", "Read"}, {"manua", "manual"}, {"nu", "now"}, {"fulla", "full"}},
     "Lesa <a>manua nu fulla.</a>"},
    {"a link nested in bold stays nested",
     "<b>Open <a>the settings</a> now</b>",
     "Jetzt die Einstellungen öffnen",
     {{"Jetzt", "now"}, {"die", "the"}, {"Einstellungen", "settings"}, {"öffnen", "Open"}},
     "<b>Jetzt <a>die Einstellungen </a>öffnen</b>"},
    {"a link's range takes in a bold word reordered into it, without the bold",
     "<b>Open</b> <a>the settings</a>",
     "die öffnen Einstellungen",
     {{"die", "the"}, {"öffnen", "Open"}, {"Einstellungen", "settings"}},
     "<a>die öffnen Einstellungen</a>"},
    {"crossing links: the first keeps its range, the second starts after it",
     "<a>one two</a> <a2>three four</a2>",
     "uno tres dos cuatro",
     {{"uno", "one"}, {"tres", "three"}, {"dos", "two"}, {"cuatro", "four"}},
     "<a>uno tres dos </a><a2>cuatro</a2>"},
    {"a link with all its words inside another's range cuts that one short",
     "<a>one two</a> <a2>three</a2>",
     "uno tres dos",
     {{"uno", "one"}, {"tres", "three"}, {"dos", "two"}},
     "<a>uno </a><a2>tres </a2>dos"},
    {"an image goes after the word aligned to the word before it",
     "Click <img1/>to save",
     "Zum Speichern klicken",
     {{"Zum", "to"}, {"Speichern", "save"}, {"klicken", "Click"}},
     "Zum Speichern klicken<img1/>"},
    {"a mark glued to its word stays glued, an image after a space after the space",
     "Hello<img2/> big <img3/>world",
     "Bonjour grand monde",
     {{"Bonjour", "Hello"}, {"grand", "big"}, {"monde", "world"}},
     "Bonjour<img2/> grand <img3/>monde"},
    {"an image inside a link stays inside it",
     "See <a><img4/>the docs</a>",
     "Voir la doc",
     {{"Voir", "See"}, {"la", "the"}, {"doc", "docs"}},
     "Voir <a><img4/>la doc</a>"},
    {"atoms the alignment would swap keep their order",
     "A<img1/> B<img2/>",
     "b a",
     {{"b", "B"}, {"a", "A"}},
     "b a<img1/><img2/>"},
    {"a verbatim span the translation changed comes back as it was, once",
     "Run <code>ls -la</code> now",
     "Lancez LS -LA maintenant",
     {{"Lancez", "Run"}, {"LS", "ls"}, {"-LA", "-la"}, {"maintenant", "now"}},
     "Lancez <code>ls -la </code>maintenant"},
    {"the last of a verbatim span's words goes with the space before it",
     "Run <code>ls -la</code>",
     "Lancez LS -LA",
     {{"Lancez", "Run"}, {"LS", "ls"}, {"-LA", "-la"}},
     "Lancez <code>ls -la</code>"},
    {"a verbatim span no word was aligned to is inserted with its spaces",
     "Run <code>ls -la</code> now",
     "Lancez maintenant",
     {{"Lancez", "Run"}, {"maintenant", "now"}},
     "Lancez <code>ls -la </code>maintenant"},
    {"a verbatim span at the start takes a space only after it",
     "<code>make</code> builds it",
     "Es baut",
     {{"Es", "it"}, {"baut", "builds"}},
     "<code>make </code>Es baut"},
    {"no alignment: the first run's style throughout, atoms at their sentence's end",
     "<b>Hello</b> world<img1/>. Bye now.",
     "Bonjour monde. Au revoir.",
     {},
     "<b>Bonjour monde.</b><img1/><b> Au revoir.</b>",
     true,
     {{{0, 12}, {0, 14}}, {{13, 21}, {15, 25}}}},
    {"no sentences: the atoms go to the block's end",
     "<i>Hello</i><img1/> world",
     "Hallo Welt",
     {},
     "<i>Hallo Welt</i><img1/>",
     true},
    {"a style whose words were aligned to nothing falls back",
     "Press <b>Save</b> now",
     "Jetzt drücken",
     {{"Jetzt", "now"}, {"drücken", "Press"}},
     "Jetzt drücken",
     true},
    {"a fallback never takes a verbatim run's style, which would hide the translation",
     "<code>ls</code> lists <b>files</b>",
     "ls zeigt an",
     {{"ls", "ls"}, {"zeigt", "lists"}, {"an", "lists"}},
     "ls zeigt an",
     true},
    {"a run of no style aligned to nothing is no reason to fall back",
     "Press <b>Save</b> now",
     "Save drücken",
     {{"Save", "Save"}, {"drücken", "Press"}},
     "<b>Save </b>drücken"},
    {"words of an unspaced script are the alignment's pieces",
     "Click <b>save</b> now",
     "现在点击保存",
     {{"现在", "now"}, {"点击", "Click"}, {"保存", "save"}},
     "现在点击<b>保存</b>"},
    {"a word no piece covers takes the style of the word before it",
     "<b>very big</b> house",
     "grosse maison tres",
     {{"grosse", "big"}, {"maison", "house"}},
     "<b>grosse </b>maison tres"},
};

// GoogleTest takes only letters, digits and underscores in these names and wants them unique, so
// two descriptions must still differ once their other characters are replaced: "no alignment: the"
// becomes "no_alignment__the".
INSTANTIATE_TEST_SUITE_P(Table, MarkupProjectionCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Bad input: the projection neither crashes nor breaks its guarantees.
TEST(MarkupProjectionBadInput, KeepsItsGuarantees) {
    // The plain text is "Go home now", 11 bytes, with the whole element 0 over 3 to 7 and the
    // image at 7, just outside the link.
    const testing::MarkupBlock link = testing::block_from_markup("Go <a>home</a><img1/> now");
    // The largest size_t: adding to it wraps round to a small number, so a bounds check written as
    // a sum would let it through.
    const std::size_t huge = static_cast<std::size_t>(-1);
    // A path of 1000 elements, 0 outermost and each later one inside the one before. Its block
    // lists no elements, so none of them counts as whole.
    std::vector<std::size_t> deep_style(1000);
    std::iota(deep_style.begin(), deep_style.end(), 0);
    struct Input {
        const char* name;
        Block block;
        Translation translation;
    };
    // In "Gé heim jetzt" the é takes bytes 1 and 2, so the pair ending at 2 and the one starting
    // at 2 both cut it, and a piece cut there would fail check_utf8. The unsorted atoms must come
    // back as 3, 4, 5, the order of the list and not of their offsets.
    const Input inputs[] = {
        {"empty block", {}, {"Hallo", {{{0, 5}, {0, 3}}}, {}}},
        {"empty translation", link.block, {"", {{{0, 5}, {0, 3}}}, {{{0, 9}, {0, 0}}}}},
        {"blank translation", link.block, {" \xC2\xA0 ", {}, {}}},
        {"only atoms", {{}, {{0, 1, {}}, {0, 2, {0}}}, {{true}}}, {"Bild", {}, {}}},
        {"pairs out of range and reversed",
         link.block,
         {"Geh heim jetzt",
          {{{huge, huge}, {0, 2}},
           {{4, 2}, {3, 7}},
           {{0, huge}, {huge - 1, huge}},
           {{9, 14}, {15, 3}}},
          {{{huge, 3}, {huge, huge}}}}},
        {"pairs overlapping and between bytes",
         link.block,
         {"Gé heim jetzt",
          {{{0, 2}, {3, 5}}, {{1, 9}, {4, 6}}, {{2, 3}, {0, 2}}, {{9, 10}, {8, 9}}},
          {}}},
        {"style indices past the elements",
         {{{"Go ", {7, 99}}, {"home", {7, 99, 5}}}, {}, {}},
         {"Geh heim", {{{0, 3}, {0, 2}}, {{4, 8}, {3, 7}}}, {}}},
        {"styles that contradict each other",
         {{{"a ", {1, 0}}, {"b ", {0, 1}}, {"c", {0, 0, 2}}},
          {{5, 3, {2, 1}}},
          {{true}, {true}, {true}}},
         {"x y z", {{{0, 1}, {4, 5}}, {{2, 3}, {2, 3}}, {{4, 5}, {0, 1}}}, {}}},
        {"a style deeper than any writer nests",
         {{{"deep", deep_style}}, {}, {}},
         {"tief", {{{0, 4}, {0, 4}}}, {}}},
        {"atoms unsorted and past the text",
         {{{"ab cd", {}}}, {{huge, 3, {}}, {2, 4, {}}, {0, 5, {}}}, {}},
         {"AB CD", {{{0, 2}, {3, 5}}, {{3, 5}, {0, 2}}}, {}}},
    };
    for (const Input& input : inputs) {
        const Projection projection = project(input.block, input.translation);
        // Only the contradicting styles give up well_formed: they put 1 inside 0 and 0 inside 1,
        // which leaves no single parent to check against. The input is picked out by its name, so
        // renaming it means changing the text here too.
        EXPECT_EQ(testing::projection_faults(
                      {input.block, input.translation, projection,
                       std::string(input.name) != "styles that contradict each other"}),
                  "")
            << input.name;
    }
}

// Found by random blocks checked against the fuzzer's guarantees: a pair
// pointing at nothing but white space gave its word the style of the white
// space's run, here a link around a space. That link then crossed the one
// around the sentence, which closed early and lost the link inside it (around
// inline code). Such pairs count for nothing.
TEST(MarkupProjectionBadInput, APairPointingAtWhiteSpaceLosesNoElement) {
    // Element 0 is the outer link, 1 the link inside it, 2 the code and 3 the link around the
    // space. In the plain text "one" starts at 0, "x" is at 4 and the space of element 3 at 5.
    const testing::MarkupBlock source =
        testing::block_from_markup("<a>one <a2><code>x</code></a2></a><a3> </a3>");
    ASSERT_EQ(plain_text(source.block), "one x ");
    // "dos" points at the last space first, and at "one" too.
    const Translation translation{
        "uno dos", {{{4, 7}, {5, 6}}, {{0, 3}, {0, 3}}, {{4, 7}, {0, 3}}}, {}};
    const Projection projection = project(source.block, translation);
    // No pair reaches "x", so the verbatim run is put in after "dos" with its enclosing links
    // around it. The link around the space had no visible text and does not come back.
    EXPECT_EQ(testing::markup_from_projection(source, projection),
              "<a>uno dos <a2><code>x</code></a2></a>");
    EXPECT_EQ(testing::projection_faults({source.block, translation, projection}), "");
}

// The worst sizes: 100,000 runs each a word with its own element, a
// translation reversing them, and atoms between all of them.
TEST(MarkupProjectionBadInput, HandlesAHundredThousandRuns) {
    constexpr std::size_t kRuns = 100000;
    Block block;
    Translation translation;
    std::string source;
    // Run r is "w", its number and a space, in an element of its own, whole when r is even. Atom r
    // takes the offset before the word is appended, so it sits right in front of its word.
    for (std::size_t r = 0; r < kRuns; ++r) {
        std::string word(1, 'w');  // appended, not "w" + ...: GCC 12 warns on that falsely
        word += std::to_string(r) + ' ';
        block.runs.push_back({word, {r}, false});
        block.elements.push_back({r % 2 == 0});
        block.atoms.push_back({source.size(), r, {r}});
        source += word;
    }
    std::vector<std::size_t> source_starts;
    // The step must read the run's size before r moves on. "w0 " and "w1 " are three bytes each,
    // which gives the starts 0, 3 and 6.
    for (std::size_t r = 0, at = 0; r < kRuns; at += block.runs[r].text.size(), ++r) {
        source_starts.push_back(at);
    }
    // Counts down from kRuns and uses r - 1, because an unsigned r never falls below zero to end
    // the loop. The first word written is "t99999", at 0 to 6.
    for (std::size_t r = kRuns; r > 0; --r) {
        std::string word(1, 't');
        word += std::to_string(r - 1);
        const std::size_t start = translation.text.size();
        translation.text += word + " ";
        // The target range leaves out the space after the word; of the source word its first byte
        // is enough to point at the run.
        translation.alignment.push_back(
            {{start, start + word.size()}, {source_starts[r - 1], source_starts[r - 1] + 1}});
    }
    const Projection projection = project(block, translation);
    // Each run has a word aligned to it, so nothing calls for a fallback. A fallback could still
    // keep the invariants, so it is ruled out on its own.
    EXPECT_FALSE(projection.fell_back);
    EXPECT_EQ(testing::projection_faults({block, translation, projection}), "");
}

}  // namespace
}  // namespace nllb::markup
