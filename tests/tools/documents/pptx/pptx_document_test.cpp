/*
 * Checks how PptxDocument reads a presentation into blocks and writes it back, using two stored
 * decks and small packages built in memory. Most tests take the same path: bytes go into a
 * PptxDocument, each block gets a projection, render() turns the projections into new bytes, and
 * those are reopened to compare text, markup and stored entries. The package builders nest,
 * one_slide() calling presentation() and slide(), and they insert their arguments as raw XML, so a
 * test can pass broken markup on purpose. Input that must be refused is expected to end in a
 * FormatError thrown while the document is constructed.
 */
#include "documents/pptx/pptx_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "documents/formats.h"
#include "docx_test_support.h"
#include "html/identity_translation.h"
#include "pptx_test_support.h"

namespace nllb::documents {
namespace {

const std::string fixtures = std::string(NLLB_TEST_DATA_DIR) + "/documents/";
// Only the bad-input test uses this deck on its own, as the whole file that it cuts in half.
const std::string fixture = fixtures + "pandoc-sample.pptx";

// Projects each block's identity translation onto that block and renders the result. The
// projections are pushed in the order of blocks(), one for each block, so any difference in the
// output comes from reading, projecting or writing and not from changed words.
std::string render_identity(const Document& document) {
    std::vector<markup::Projection> projections;
    for (const markup::Block& block : document.blocks())
        projections.push_back(markup::project(block, testing::identity_translation(block)));
    return document.render(projections);
}

// The blocks' plain texts in document order, so that one comparison checks the words, their order
// and that no block is missing or extra.
std::vector<std::string> texts(const Document& document) {
    std::vector<std::string> found;
    for (const markup::Block& block : document.blocks()) found.push_back(markup::plain_text(block));
    return found;
}

// Adjacent literals join with nothing between them, so the pieces before the last end in a space
// to keep the attributes apart.
const std::string namespaces =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
// Ends in a slash because relationships() appends the short kind to it, such as "slide" or
// "notesSlide".
const std::string relationship_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Wraps the paragraphs in a single shape's text body. The root name is a parameter because the
// same skeleton serves for notes, with "p:notes" as the root. The paragraphs are not escaped: an
// unclosed "<a:p>" makes the whole part malformed, which the bad-input test relies on.
std::string slide(const std::string& paragraphs, const char* root = "p:sld") {
    return std::string("<") + root + " " + namespaces +
           "><p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/>" + paragraphs +
           "</p:txBody></p:sp></p:spTree></p:cSld></" + root + ">";
}

// Takes pairs of relationship kind and target. Ids follow the position, counted from 1, so the
// first pair becomes rId1; presentation() counts its r:id values the same way, and the two must
// change together.
std::string relationships(const std::vector<std::pair<std::string, std::string>>& targets) {
    std::string xml =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (std::size_t i = 0; i < targets.size(); ++i)
        xml += R"(<Relationship Id="rId)" + std::to_string(i + 1) + R"(" Type=")" +
               relationship_type + targets[i].first + R"(" Target=")" + targets[i].second +
               R"("/>)";
    return xml + "</Relationships>";
}

// A presentation showing the slides in this order (names under ppt/), with
// these parts beside.
std::string presentation(const std::vector<std::string>& shown,
                         std::vector<std::pair<std::string, std::string>> parts) {
    std::string list;
    std::vector<std::pair<std::string, std::string>> targets;
    // Three shown slides get the ids 256, 257 and 258 and refer to rId1, rId2 and rId3. A name
    // given twice gets two list entries with separate relationships to the same part.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        list += R"(<p:sldId id=")" + std::to_string(256 + i) + R"(" r:id="rId)" +
                std::to_string(i + 1) + R"("/>)";
        targets.emplace_back("slide", shown[i]);
    }
    // The fixed parts go in front and the caller's parts keep their order behind them, which lets
    // a test choose what is stored last.
    parts.insert(parts.begin(),
                 {{"[Content_Types].xml", "<Types/>"},
                  {"ppt/presentation.xml", "<p:presentation " + namespaces + "><p:sldIdLst>" +
                                               list + "</p:sldIdLst></p:presentation>"},
                  {"ppt/_rels/presentation.xml.rels", relationships(targets)}});
    return testing::make_zip(parts);
}

std::string one_slide(const std::string& paragraphs) {
    return presentation({"slides/slide1.xml"}, {{"ppt/slides/slide1.xml", slide(paragraphs)}});
}

// Each block translated into itself: the presentations pandoc and
// LibreOffice wrote come back with the same text, formatting runs, link,
// cells, picture and notes, and every part but the translated ones byte for
// byte.
TEST(PptxDocument, FixturesFromRealProgramsComeBackWhole) {
    for (const char* name : {"pandoc-sample.pptx", "libreoffice-sample.pptx"}) {
        SCOPED_TRACE(name);
        const std::string source = testing::file_bytes(fixtures + name);
        const PptxDocument document(source);
        // One expected list serves both decks, so the two programs' files must read as the same 17
        // texts although their XML differs.
        EXPECT_EQ(texts(document),
                  (std::vector<std::string>{
                      "The garden report", "The garden club", "Trees and water",
                      "The garden has three old trees and a small pond near the gate.",
                      "Read the town website for the opening hours.",
                      "Ask who has seen the pond in winter.", "Plants", "Plant", "Season", "Roses",
                      "Summer", "Tulips", "Spring", "The gate", "A red square",
                      "The gardeners meet every Monday morning.", "The garden report"}))
            << "slides in order, the notes after their slide, the title last";

        const std::string output = render_identity(document);
        const ZipPackage in(source);
        const ZipPackage out(output);
        ASSERT_EQ(out.names(), in.names());
        std::vector<std::string> translated;
        for (const std::string& part : in.names()) {
            // The slides' own relationship parts lie under ppt/slides/_rels/ and do not match
            // these prefixes, so they fall under the byte comparison further down.
            if (part.starts_with("ppt/slides/slide") ||
                part.starts_with("ppt/notesSlides/notesSlide")) {
                SCOPED_TRACE(part);
                translated.push_back(part);
                const testing::PptxOutline before = testing::pptx_outline(source, part);
                const testing::PptxOutline after = testing::pptx_outline(output, part);
                EXPECT_EQ(after.paragraphs, before.paragraphs);
                EXPECT_EQ(after.bold_runs, before.bold_runs);
                EXPECT_EQ(after.italic_runs, before.italic_runs);
                EXPECT_EQ(after.hyperlinks, before.hyperlinks);
                EXPECT_EQ(after.cells, before.cells);
                EXPECT_EQ(after.pictures, before.pictures);
                EXPECT_EQ(after.fields, before.fields);
                EXPECT_EQ(after.paragraph_ends, before.paragraph_ends);
            }
        }
        EXPECT_EQ(translated.size(), 6u);
        EXPECT_EQ(testing::pptx_outline(output, "ppt/slides/slide2.xml").hyperlinks.size(), 1u);
        // The three rows of two cells whose texts run from "Plant" to "Spring" in the list above.
        EXPECT_EQ(testing::pptx_outline(output, "ppt/slides/slide3.xml").cells, 6u);
        // Added only after the count of six, since the title is rewritten in this part and it must
        // be left out of the byte comparison without counting as a slide or notes part.
        translated.push_back("docProps/core.xml");
        for (const std::string& entry : in.names()) {
            if (std::find(translated.begin(), translated.end(), entry) != translated.end())
                continue;
            EXPECT_EQ(testing::stored_entry(output, entry), testing::stored_entry(source, entry))
                << entry << " is copied without being inflated and compressed again";
        }
        EXPECT_NE(out.read("docProps/core.xml")->find("<dc:title>The garden report</dc:title>"),
                  std::string::npos);
    }
}

// Runs with the same properties share a style, a link's runs one whole
// element; breaks, fields and empty runs are atoms that come back once in
// their places, the paragraph's properties first and its end properties last.
TEST(PptxDocument, RunsAtomsAndPropertiesComeBackInTheirPlaces) {
    const std::string paragraphs =
        R"(<a:p><a:pPr algn="ctr"/><a:r><a:rPr lang="en-US" b="1"/><a:t>One</a:t></a:r>)"
        R"(<a:br><a:rPr lang="en-US"/></a:br><a:r><a:rPr lang="en-US" b="1"/><a:t>two </a:t></a:r>)"
        R"(<a:r><a:rPr lang="en-US"/><a:t></a:t></a:r>)"
        R"(<a:r><a:rPr lang="en-US"><a:hlinkClick r:id="rId7"/></a:rPr><a:t>see </a:t></a:r>)"
        R"(<a:r><a:rPr lang="en-US"><a:hlinkClick r:id="rId7"/></a:rPr><a:t>here</a:t></a:r>)"
        R"(<a:r><a:rPr lang="en-US"/><a:t> on </a:t></a:r>)"
        R"(<a:fld id="{1}" type="datetime1"><a:rPr lang="en-US"/><a:t>12/17/2026</a:t></a:fld>)"
        R"(<a:endParaRPr lang="en-US" dirty="0"/></a:p>)"
        R"(<a:p><a:fld id="{2}" type="slidenum"><a:rPr lang="en-US"/><a:t>3</a:t></a:fld></a:p>)";
    const PptxDocument document(one_slide(paragraphs));
    // The second paragraph holds nothing but a field, so it gives no block, yet its XML must still
    // come back, as the search for its "3" checks.
    ASSERT_EQ(document.blocks().size(), 1u) << "a slide number alone is not translated";
    const markup::Block& block = document.blocks()[0];
    // The break reads as a space between "One" and "two", while the empty run and the date field
    // add nothing, so the date is not part of the text to translate.
    EXPECT_EQ(markup::plain_text(block), "One two see here on ");
    ASSERT_EQ(block.elements.size(), 3u) << "bold, the link, plain";
    EXPECT_TRUE(block.elements[1].whole);
    // The break, the empty run and the date field.
    EXPECT_EQ(block.atoms.size(), 3u);

    const std::string output = render_identity(document);
    const std::string xml = ZipPackage(output).read("ppt/slides/slide1.xml").value();
    for (const char* once :
         {R"(<a:p><a:pPr algn="ctr"/>)", R"(<a:br><a:rPr lang="en-US"/></a:br>)",
          R"(<a:r><a:rPr lang="en-US"/><a:t/></a:r>)",
          R"(<a:t>12/17/2026</a:t></a:fld><a:endParaRPr lang="en-US" dirty="0"/></a:p>)",
          R"(<a:t>3</a:t>)"}) {
        // When the text is missing, at + 1 wraps round to 0 and the second search covers the whole
        // part again, so only the first expectation fails. The fourth string spans the field's end
        // and the paragraph's end properties, which proves that nothing is written between them.
        const std::size_t at = xml.find(once);
        EXPECT_NE(at, std::string::npos) << once << " in " << xml;
        EXPECT_EQ(xml.find(once, at + 1), std::string::npos) << once << " twice in " << xml;
    }
    const testing::PptxOutline outline = testing::pptx_outline(output, "ppt/slides/slide1.xml");
    // The space that stood for the break in the plain text is written as well, just before the
    // break itself.
    EXPECT_EQ(outline.paragraphs[0], "One \ntwo see here on 12/17/2026");
    EXPECT_EQ(outline.hyperlinks, std::vector<std::string>{"rId7 see here"});
    // "One" and "two" share one bold element, but the break between them splits it into two runs.
    EXPECT_EQ(outline.bold_runs, 2u);
}

// Slides come in the order the presentation shows them, not by their
// names' numbers, each followed by its notes; a slide the list leaves out is
// still translated, after the others; a slide listed twice is read once.
TEST(PptxDocument, SlidesComeInTheOrderShownWithTheirNotes) {
    // The first slide is named both relative to ppt/ and twice, the second by an absolute path.
    // The notes are numbered 9, so only the relationship can tie them to slide2.xml. The other
    // notes target climbs above the package root; it must add no text and must not make the
    // presentation fail.
    const std::string bytes = presentation(
        {"slides/slide2.xml", "/ppt/slides/slide1.xml", "slides/slide2.xml"},
        {{"ppt/slides/slide1.xml", slide("<a:p><a:r><a:t>Shown second</a:t></a:r></a:p>")},
         {"ppt/slides/slide2.xml", slide("<a:p><a:r><a:t>Shown first</a:t></a:r></a:p>")},
         {"ppt/slides/slide3.xml", slide("<a:p><a:r><a:t>Not listed</a:t></a:r></a:p>")},
         {"ppt/slides/_rels/slide2.xml.rels",
          relationships({{"notesSlide", "../notesSlides/notesSlide9.xml"},
                         {"notesSlide", "../../../outside.xml"}})},
         {"ppt/notesSlides/notesSlide9.xml",
          slide("<a:p><a:r><a:t>Notes of the first</a:t></a:r></a:p>", "p:notes")}});
    const PptxDocument document(bytes);
    EXPECT_EQ(texts(document), (std::vector<std::string>{"Shown first", "Notes of the first",
                                                         "Shown second", "Not listed"}));
    std::vector<markup::Projection> projections;
    for (const markup::Block& block : document.blocks()) {
        // Brackets make the output differ from the source, so a part that was left as it was, or
        // given another block's text, would show.
        markup::Translation translation;
        translation.text = "[";
        translation.text += markup::plain_text(block);
        translation.text += "]";
        projections.push_back(markup::project(block, translation));
    }
    const std::string output = document.render(projections);
    EXPECT_EQ(testing::pptx_outline(output, "ppt/slides/slide1.xml").paragraphs,
              std::vector<std::string>{"[Shown second]"});
    EXPECT_EQ(testing::pptx_outline(output, "ppt/notesSlides/notesSlide9.xml").paragraphs,
              std::vector<std::string>{"[Notes of the first]"});
}

// PowerPoint may store the slides after the pictures: the archive is
// written again with only its last entries replaced, after a long unchanged
// start (which libzip copies as it was).
TEST(PptxDocument, SlidesStoredLastAreWrittenBack) {
    std::string picture;
    // Pseudo-random bytes barely compress, so the picture stays a long stretch of the archive. The
    // unsigned arithmetic wraps by definition and the seed is fixed, so the bytes are the same on
    // each run: x = 1 gives 0, then x = 1103527590 gives 65.
    for (std::uint32_t x = 1; picture.size() < 200000; x = x * 1103515245u + 12345u)
        picture += static_cast<char>(x >> 24);
    const std::string bytes =
        presentation({"slides/slide1.xml"},
                     {{"ppt/media/image1.png", picture},
                      {"ppt/slides/slide1.xml", slide("<a:p><a:r><a:t>Last</a:t></a:r></a:p>")}});
    for (int i = 0; i < 3; ++i) {
        const PptxDocument document(bytes);
        const std::string output = render_identity(document);
        // Reading the output with PptxDocument also proves that the reader accepts what the writer
        // made.
        EXPECT_EQ(texts(PptxDocument(output)), std::vector<std::string>{"Last"});
        EXPECT_EQ(ZipPackage(output).read("ppt/media/image1.png"), picture);
    }
}

// Content that is not a presentation, or that would cost more than it shows,
// is refused with what was wrong.
TEST(PptxDocument, BadInputIsRefusedWithItsReason) {
    const std::string source = testing::file_bytes(fixture);
    // The tags are balanced, so the part is well-formed and only its depth, 300 groups against the
    // limit of 256, can be the reason for refusing it.
    std::string nested;
    for (int i = 0; i < 300; ++i) nested += "<p:grpSp>";
    for (int i = 0; i < 300; ++i) nested += "</p:grpSp>";
    // The entity expands to just 4 times 10 characters, so the refusal must come from the DTD
    // being there and not from the size of the text.
    const std::string laughs =
        R"(<?xml version="1.0"?><!DOCTYPE p:sld [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)" +
        slide("<a:p><a:r><a:t>&b;</a:t></a:r></a:p>");
    // The message is a fragment to be found in the error's text; an empty one marks input that
    // must be accepted and give no blocks. The truncated case keeps the start of a zip but loses
    // the directory at its end, hence a different reason from plain text.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "the .pptx file is empty"},
        {"encrypted", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
         "encrypted (password-protected) or an old binary PowerPoint file"},
        {"text", "Hello world!", "not a zip package"},
        {"truncated", source.substr(0, source.size() / 2), "not a readable zip archive"},
        {"a Word document", testing::make_zip({{"word/document.xml", "<w:document/>"}}),
         "holds no ppt/presentation.xml"},
        {"climbing name",
         testing::make_zip({{"ppt/presentation.xml", "<p:presentation/>"}, {"../evil.xml", "x"}}),
         "climbs out of its folder"},
        {"zip bomb",
         testing::make_zip({{"ppt/presentation.xml", "<p:presentation/>"},
                            {"ppt/media/big.bin", std::string(8 << 20, '\0')}}),
         "zip bomb"},
        {"DTD", presentation({"slides/slide1.xml"}, {{"ppt/slides/slide1.xml", laughs}}),
         "ppt/slides/slide1.xml has a DTD"},
        {"not XML", one_slide("<a:p>"), "ppt/slides/slide1.xml is not well-formed XML"},
        {"broken relationships",
         testing::make_zip({{"ppt/presentation.xml", "<p:presentation/>"},
                            {"ppt/_rels/presentation.xml.rels", "<Relationships>"}}),
         "ppt/_rels/presentation.xml.rels is not well-formed XML"},
        {"nested", one_slide(nested), "deeper than 256"},
        {"a slide listed that is not there", presentation({"slides/slide1.xml"}, {}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const PptxDocument document(c.bytes);
            // Reached only when the constructor did not throw, so a case with a message fails
            // here.
            EXPECT_EQ(std::string(c.message), "") << "accepted";
            EXPECT_TRUE(document.blocks().empty());
        } catch (const FormatError& error) {
            // Needed because an empty string is found in every text: without this line, refusing
            // the case that should be accepted would pass unnoticed.
            EXPECT_NE(std::string(c.message), "");
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace nllb::documents
