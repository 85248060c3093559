/*
 * Checks the TMX reader and writer against each other, and the reader alone against documents it
 * did not write. In the round trip, pairs go from a TranslationMemory through for_each into a
 * TmxWriter, come back through read_tmx and are stored in a second memory. For documents it
 * accepts, read_tmx returns the entries together with a count of what it skipped; a document it
 * refuses raises documents::FormatError, and the tests look for the reason in its message. The
 * language tag functions are tested in both directions, since files carry short tags while
 * memories hold codes such as eng_Latn.
 */
#include "memory/tmx_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "documents/formats.h"

namespace nllb::memory {
namespace {

namespace fs = std::filesystem;

std::string tmx_of(const std::vector<MemoryEntry>& entries) {
    std::string bytes;
    TmxWriter writer([&bytes](std::string_view piece) { bytes += piece; });
    for (const MemoryEntry& entry : entries) writer.add(entry);
    writer.finish();
    return bytes;
}

// The tuple holds references into the entry, so it must not outlive it. It serves both as the sort
// key and for equality, which means a field left out here would go unchecked in the round trip.
auto as_tuple(const MemoryEntry& e) {
    return std::tie(e.owner, e.source_language, e.target_language, e.source, e.translation);
}

// Export, then import into another memory: the same pairs, the awkward
// characters, the keys' owners and the languages without a short code kept.
TEST(TmxFile, AnExportedMemoryImportsAsTheSamePairs) {
    // The process id keeps runs at the same time out of each other's folder, and removing the
    // folder first clears what an aborted run with the same id left behind.
    const fs::path folder = fs::temp_directory_path() / ("tmx_test_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The CR LF pair matters because an XML parser turns a raw CR LF into a single LF, so the
    // carriage return survives only if the writer escapes it.
    std::vector<MemoryEntry> pairs = {
        {"eng_Latn", "fra_Latn", "Fish & chips <cheap> \"now\".",
         "Poisson & frites <pas cher> « maintenant ».", ""},
        {"eng_Latn", "fra_Latn", "Line one\r\nline two", "Ligne un\r\nligne deux", ""},
        {"eng_Latn", "zho_Hans", "Good morning.", "早上好。", ""},
        {"ace_Arab", "eng_Latn", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "Peace", ""},
        {"eng_Latn", "deu_Latn", "Yes.", "Jawohl.", memory_owner("a key")},
    };
    {
        // Both memories live only in this block. The second one is closed at its end, so the
        // comparison further down reads what reached the disk.
        TranslationMemory memory(folder / "first.sqlite");
        memory.remember(pairs);
        std::string exported;
        TmxWriter writer([&exported](std::string_view piece) { exported += piece; });
        memory.for_each([&](const MemoryEntry& entry) { writer.add(entry); });
        // finish has to come before the bytes are read, as the document is complete only then.
        writer.finish();
        const TmxPairs read = read_tmx(exported);
        EXPECT_EQ(read.skipped, 0u);
        TranslationMemory second(folder / "second.sqlite");
        second.remember(read.entries);
    }
    std::vector<MemoryEntry> back;
    // The temporary memory is gone at the end of this statement, which is why each entry is copied
    // into back.
    TranslationMemory(folder / "second.sqlite").for_each([&](const MemoryEntry& entry) {
        back.push_back(entry);
    });
    // The test relies on no order from for_each, so both lists are sorted the same way before they
    // are compared by index.
    const auto order = [](const MemoryEntry& a, const MemoryEntry& b) {
        return as_tuple(a) < as_tuple(b);
    };
    std::sort(pairs.begin(), pairs.end(), order);
    std::sort(back.begin(), back.end(), order);
    ASSERT_EQ(back.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(as_tuple(back[i]), as_tuple(pairs[i]));
    fs::remove_all(folder);
}

// A file written by another tool: a DTD named (never loaded), language tags
// with regions, a unit's own source language, inline codes, several targets.
TEST(TmxFile, ReadsWhatOtherToolsWrite) {
    // The first unit gives two pairs with English as the source, although its French variant
    // stands first, because the header says en-US. The second unit's own srclang overrides that,
    // and its plain lang attributes count like xml:lang. What stands inside bpt and ept is dropped
    // as code, while the text inside hi is kept.
    const TmxPairs read = read_tmx(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE tmx SYSTEM "tmx14.dtd">
<tmx version="1.4"><header srclang="en-US" datatype="plaintext" segtype="sentence" adminlang="en-US"
  creationtool="x" creationtoolversion="1" o-tmf="x"/>
<body>
  <tu><tuv xml:lang="fr-FR"><seg>Ouvrir le <bpt i="1">&lt;b&gt;</bpt>fichier<ept i="1">&lt;/b&gt;</ept>.</seg></tuv>
      <tuv xml:lang="en-US"><seg>Open the <bpt i="1">&lt;b&gt;</bpt>file<ept i="1">&lt;/b&gt;</ept>.</seg></tuv>
      <tuv xml:lang="de-DE"><seg>Datei <hi>öffnen</hi>.</seg></tuv></tu>
  <tu srclang="de"><tuv lang="DE"><seg>Ja.</seg></tuv><tuv lang="en"><seg>Yes.</seg></tuv></tu>
  <tu><tuv xml:lang="en-US"><seg>Hello.</seg></tuv><tuv xml:lang="tlh"><seg>nuqneH.</seg></tuv></tu>
  <tu><tuv xml:lang="en-US"><seg>Empty.</seg></tuv><tuv xml:lang="fr"><seg/></tuv></tu>
</body></tmx>)");
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> expected = {
        {"eng_Latn", "fra_Latn", "Open the file.", "Ouvrir le fichier."},
        {"eng_Latn", "deu_Latn", "Open the file.", "Datei öffnen."},
        {"deu_Latn", "eng_Latn", "Ja.", "Yes."},
    };
    ASSERT_EQ(read.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MemoryEntry& e = read.entries[i];
        EXPECT_EQ(std::tie(e.source_language, e.target_language, e.source, e.translation),
                  expected[i]);
    }
    EXPECT_EQ(read.skipped, 2u);  // Klingon, and an empty segment
}

TEST(TmxFile, RefusesEntityTricksAndFilesThatAreNotTmx) {
    const std::string body =
        "<body><tu><tuv xml:lang=\"en\"><seg>&lol9;</seg></tuv>"
        "<tuv xml:lang=\"fr\"><seg>x</seg></tuv></tu></body></tmx>";
    // Each entity names the one before it ten times: lol1 is ten times lol, lol2 a hundred times,
    // and lol9 would grow to a thousand million copies if it were expanded.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE tmx [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";";
        laughs += "\">";
    }
    // The 300 elements are all closed again, so the depth is the one thing to refuse here and not
    // a missing end tag.
    std::string deep = "<tmx><body>";
    for (int i = 0; i < 300; ++i) deep += "<hi>";
    for (int i = 0; i < 300; ++i) deep += "</hi>";
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"billion laughs", laughs + "]><tmx version=\"1.4\">" + body, "declares its own DTD"},
        {"external entity",
         "<!DOCTYPE tmx [<!ENTITY lol9 SYSTEM \"file:///etc/passwd\">]><tmx version=\"1.4\">" +
             body,
         "declares its own DTD"},
        {"not XML", "<tmx><body>", "not well-formed"},
        {"another XML file", "<html><body/></html>", "not TMX"},
        {"nested too deep", deep + "</body></tmx>", "deeper than"},
    };
    // Only FormatError is caught, so an exception of another type fails the test as well.
    for (const auto& c : cases) {
        try {
            read_tmx(c.bytes);
            ADD_FAILURE() << c.what << " was read";
        } catch (const documents::FormatError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

TEST(TmxFile, LanguageTags) {
    // Regions are dropped and case does not matter, but a script in the tag is kept. An empty
    // result means that the tag names no known language.
    const std::pair<const char*, const char*> tags[] = {
        {"en", "eng_Latn"},
        {"en-GB", "eng_Latn"},
        {"FR", "fra_Latn"},
        {"zh-Hans", "zho_Hans"},
        {"ace-Arab", "ace_Arab"},
        {"eng_Latn", "eng_Latn"},
        {"tlh", ""},
        {"", ""},
    };
    for (const auto& [tag, flores] : tags) EXPECT_EQ(flores_of_tmx_language(tag), flores) << tag;
    EXPECT_EQ(tmx_language("fra_Latn"), "fr");
    EXPECT_EQ(tmx_language("ace_Arab"), "ace-Arab");
}

}  // namespace
}  // namespace nllb::memory
