/*
 * Tests reading and writing Word files by parsing package bytes into blocks, turning each block
 * into a projection, rendering those into a new package and reading that back as an outline or raw
 * XML. Two renderings serve different checks: translating each block into itself shows that
 * formatting and structure survive, while bracketing each text shows which block a paragraph was
 * written from. Input comes from fixture files or from small zips built in memory around one body.
 * The last tests cover refusals, where a FormatError must carry a telling message.
 */
#include "documents/docx/docx_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/formats.h"
#include "docx_test_support.h"
#include "html/identity_translation.h"

namespace nllb::documents {
namespace {

// Ends in a slash because the tests append bare file names to it.
const std::string fixtures = std::string(NLLB_TEST_DATA_DIR) + "/documents/";

// Builds one projection for each block, in the order blocks() gives them; both renderings in these
// tests hand render() its projections this way.
std::string render_identity(const Document& document) {
    std::vector<markup::Projection> projections;
    for (const markup::Block& block : document.blocks())
        projections.push_back(markup::project(block, testing::identity_translation(block)));
    return document.render(projections);
}

// Declares the w and r prefixes and no others, so a body that uses another one, such as v in the
// text box test, has to declare it itself.
const std::string body_start =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>)";
const std::string body_end = "</w:body></w:document>";

// Puts the body in as it stands, without escaping or checking it, so a caller can also build a
// broken document: "<w:p>" alone gives the XML that is not well-formed in the refusal test.
std::string docx_with_body(const std::string& body) {
    return testing::make_zip(
        {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", body_start + body + body_end}});
}

// Each block translated into itself: the real programs' documents come back
// with the same text, formatting runs, links, cells, images and notes, and
// every part but the translated ones byte for byte.
TEST(DocxDocument, FixturesFromRealProgramsComeBackWhole) {
    for (const char* name :
         {"pandoc-sample.docx", "libreoffice-sample.docx", "python-docx-sample.docx"}) {
        SCOPED_TRACE(name);
        const std::string source = testing::file_bytes(fixtures + name);
        const DocxDocument document(source);
        // Leading spaces are cut so that the texts compare equal whatever a program put before the
        // first word. This relies on each block having a character other than a space: with none,
        // find_first_not_of gives npos and substr throws.
        std::vector<std::string> texts;
        for (const markup::Block& block : document.blocks()) {
            const std::string text = markup::plain_text(block);
            texts.push_back(text.substr(text.find_first_not_of(' ')));
        }
        // Each text has to equal a whole block, not just occur in one, so a paragraph split into
        // two blocks or joined with its neighbour fails here.
        for (const char* expected :
             {"The garden has three old trees and a small pond near the gate.",
              "Read the town website for the opening hours.", "Roses", "Summer",
              "The hours change in winter.", "The garden report"})
            EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end())
                << expected << " in " << ::testing::PrintToString(texts);

        const std::string output = render_identity(document);
        const testing::DocxOutline before = testing::outline(source);
        const testing::DocxOutline after = testing::outline(output);
        EXPECT_EQ(after.paragraphs, before.paragraphs);
        // The outline counts runs that have both w:b and text, so a bold run split in two or
        // merged with another changes the number even when the words are right.
        EXPECT_EQ(after.bold_runs, before.bold_runs);
        // Each entry joins the link's r:id to its text, so a link that keeps its words but loses
        // its target fails too.
        EXPECT_EQ(after.hyperlinks, before.hyperlinks);
        EXPECT_EQ(after.cells, before.cells);
        // A fixed number rather than the source's count: if the outline found no drawing in either
        // file, comparing the two would still pass. The note references below are checked the same
        // way.
        EXPECT_EQ(after.drawings, 1u);
        EXPECT_EQ(after.note_references, 1u);
        // Used twice: the word/ parts are compared by paragraph text, and all five are left out of
        // the byte comparison further down. docProps/core.xml belongs to the second use only, as
        // it has no w:p to outline.
        const std::vector<std::string> translated_parts = {"word/document.xml",
                                                           "word/footnotes.xml", "word/header1.xml",
                                                           "word/footer1.xml", "docProps/core.xml"};
        for (const std::string& part : translated_parts) {
            // A fixture need not have all of these parts, and outline() reports a failure for a
            // missing one because it then parses an empty string.
            if (part.starts_with("word/") && ZipPackage(source).contains(part)) {
                EXPECT_EQ(testing::outline(output, part).paragraphs,
                          testing::outline(source, part).paragraphs)
                    << part;
            }
        }
        // Converted to std::string because comparing two const char* values would compare
        // addresses instead of characters.
        if (std::string(name) == "python-docx-sample.docx") {
            for (const char* expected : {"The garden club newsletter", "Printed on recycled paper"})
                EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
        }

        const ZipPackage in(source);
        const ZipPackage out(output);
        // Fatal, because the loop below looks up each of the source's names in both packages.
        ASSERT_EQ(out.names(), in.names());
        for (const std::string& entry : in.names()) {
            if (std::find(translated_parts.begin(), translated_parts.end(), entry) !=
                translated_parts.end())
                continue;
            // Compares the inflated contents; the next check compares the compressed bytes, which
            // could differ for equal contents if the entry had been deflated anew.
            EXPECT_EQ(out.read(entry), in.read(entry)) << entry;
            EXPECT_EQ(testing::stored_entry(output, entry), testing::stored_entry(source, entry))
                << entry << " is copied without being inflated and compressed again";
            // When the raw bytes cannot be read, stored_entry returns just the method prefix, such
            // as "8:", for both archives, and the comparison above would pass on nothing. With a
            // prefix of two characters, more than 4 means at least three stored bytes.
            EXPECT_GT(testing::stored_entry(source, entry).size(), 4u) << entry;
        }
    }
}

// Runs with the same properties share a style; the tab and the break are
// atoms that keep the words on their sides apart; a field and bookmarks come
// back once each; a tracked insertion and a smart tag are translated inside
// their elements, written once with their properties; a paragraph with no
// text is left as it was.
TEST(DocxDocument, AtomsAndFieldsComeBackOnceInTheirPlaces) {
    const std::string body =
        R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:bookmarkStart w:id="0" w:name="a"/>)"
        R"(<w:r><w:rPr><w:b/></w:rPr><w:t>One</w:t></w:r><w:proofErr w:type="spellStart"/>)"
        R"(<w:r><w:rPr><w:b/></w:rPr><w:tab/><w:t>two</w:t><w:br/><w:t xml:space="preserve"> three</w:t></w:r>)"
        R"(<w:bookmarkEnd w:id="0"/>)"
        R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>7</w:t></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)"
        R"(<w:ins w:id="1" w:author="A"><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve"> added</w:t></w:r></w:ins>)"
        R"(<w:smartTag w:uri="u" w:element="place"><w:smartTagPr><w:attr w:name="n" w:val="v"/></w:smartTagPr>)"
        R"(<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve"> Paris</w:t></w:r></w:smartTag></w:p>)"
        R"(<w:p><w:pPr><w:pStyle w:val="Empty"/></w:pPr><w:r><w:tab/></w:r></w:p>)";
    const DocxDocument document(docx_with_body(body));
    // The second paragraph holds only a tab and so yields no block. Fatal because the next line
    // indexes the first one.
    ASSERT_EQ(document.blocks().size(), 1u);
    const markup::Block& block = document.blocks()[0];
    // The tab reads as one space, and the break together with the space that starts " three" also
    // reads as one. The field's result, 7, is no part of the text to translate.
    EXPECT_EQ(markup::plain_text(block), "One two three added Paris");
    // The sum is 1 + 2 + 2: the bold run inside the smart tag counts apart from the bold runs
    // outside it, although its properties are the same.
    EXPECT_EQ(block.elements.size(), 5u)
        << "the bold runs share one element; the insertion, the smart tag and a run in each";

    const std::string output = render_identity(document);
    const std::string xml = ZipPackage(output).read("word/document.xml").value();
    // Several of these strings run from a wrapper's start tag through its properties into its
    // first run, so they also fix the order of the parts and not just their presence.
    for (
        const char* once :
        {R"(<w:bookmarkStart w:id="0" w:name="a"/>)", R"(<w:bookmarkEnd w:id="0"/>)",
         "<w:instrText> PAGE </w:instrText>", "<w:t>7</w:t>",
         R"(<w:ins w:id="1" w:author="A"><w:r><w:rPr><w:i/>)",
         R"(<w:smartTag w:uri="u" w:element="place"><w:smartTagPr><w:attr w:name="n" w:val="v"/></w:smartTagPr><w:r><w:rPr><w:b/>)",
         R"(<w:jc w:val="center"/>)", "<w:br/>",
         R"(<w:p><w:pPr><w:pStyle w:val="Empty"/></w:pPr><w:r><w:tab/></w:r></w:p>)"}) {
        const std::size_t at = xml.find(once);
        EXPECT_NE(at, std::string::npos) << once << " in " << xml;
        // When the string was not found at all, at is npos and at + 1 wraps to 0; the second
        // search then finds nothing either, so only the check above fails.
        EXPECT_EQ(xml.find(once, at + 1), std::string::npos) << once << " twice in " << xml;
    }
    // Unlike the bookmarks, the spelling mark is expected to be gone from the output.
    EXPECT_EQ(xml.find("proofErr"), std::string::npos);
    // In the source each run whose text preserves spaces has a w:rPr before its w:t, so a w:t
    // straight after <w:r> would be a run that lost its formatting.
    EXPECT_EQ(xml.find(R"(<w:r><w:t xml:space="preserve">)"), std::string::npos)
        << "the spaces between bold words stay bold: " << xml;
    // The source's outline would read "One\ttwo three7 added Paris". The space that stood for the
    // tab in the block's text is written after the tab itself, hence "\t two"; the break adds
    // nothing, as the outline reads only w:t and w:tab.
    EXPECT_EQ(testing::outline(output).paragraphs[0],
              "One\t two three"
              "7"
              " added Paris");
    // The field's instruction has to precede its result, and the whole field has to stay behind
    // the words it followed.
    EXPECT_LT(xml.find("PAGE"), xml.find(">7<"));
    EXPECT_LT(xml.find("three"), xml.find("PAGE"));
}

// Each block bracketed, with no alignment: what comes back shows which
// paragraph was written from which block.
std::string render_bracketed(const Document& document) {
    std::vector<markup::Projection> projections;
    for (const markup::Block& block : document.blocks()) {
        // Only the text is set, so nothing says which words carry which style. Tests that use this
        // rendering therefore check texts and element counts, and take formatting from the
        // identity rendering.
        markup::Translation translation;
        translation.text = "[";
        translation.text += markup::plain_text(block);
        translation.text += "]";
        projections.push_back(markup::project(block, translation));
    }
    return document.render(projections);
}

// LibreOffice writes a text box twice (a drawing in mc:Choice and a VML
// shape in mc:Fallback): each copy's paragraphs are blocks after the
// paragraph that holds the drawing, which stays one atom of it and comes back
// once, holding both copies translated alike. A content control inside a
// paragraph is translated inside its w:sdtContent, its properties kept; one
// around a paragraph holds a paragraph like any other.
TEST(DocxDocument, TextBoxesAndContentControlsAreTranslated) {
    const std::string source = testing::file_bytes(fixtures + "libreoffice-textbox.docx");
    const DocxDocument document(source);
    std::vector<std::string> texts;
    for (const markup::Block& block : document.blocks())
        texts.push_back(markup::plain_text(block));
    // The exact list also fixes the order: the paragraph holding the drawing is 0, the two copies
    // of the box are 1 to 2 and 3 to 4, and the paragraphs with the content controls are 5 and 6.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "The garden has three old trees near the gate.",
                         "The pond is deep in spring.", "Keep children away from the water.",
                         "The pond is deep in spring.", "Keep children away from the water.",
                         "Please write your full name on the visitor list.",
                         "The gardeners meet every Monday morning."}));

    const std::string identity = render_identity(document);
    EXPECT_EQ(testing::outline(identity).paragraphs, testing::outline(source).paragraphs);
    EXPECT_EQ(testing::outline(identity).bold_runs, 2u) << "deep, in each copy of the text box";
    const std::string identity_xml = ZipPackage(identity).read("word/document.xml").value();
    // Matches from the control's start tag to its first words in one string, so the italic run
    // must sit directly inside w:sdtContent and the properties before it must be unchanged.
    EXPECT_NE(identity_xml.find(
                  R"(<w:sdt><w:sdtPr><w:alias w:val="Visitor"/><w:tag w:val="visitor"/>)"
                  R"(<w:id w:val="101"/><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:i/></w:rPr>)"
                  R"(<w:t xml:space="preserve">your full name)"),
              std::string::npos)
        << identity_xml;

    const std::string output = render_bracketed(document);
    const std::string xml = ZipPackage(output).read("word/document.xml").value();
    // A paragraph's text in the outline holds its text boxes' after its own.
    const std::string box = "[The pond is deep in spring.][Keep children away from the water.]";
    // The brackets inside the first entry show that each nested paragraph was written from its own
    // block; a copy left as it was would have none.
    EXPECT_EQ(testing::outline(output).paragraphs,
              (std::vector<std::string>{"[The garden has three old trees near the gate.]" + box + box,
                                        "[The pond is deep in spring.]",
                                        "[Keep children away from the water.]",
                                        "[The pond is deep in spring.]",
                                        "[Keep children away from the water.]",
                                        "[Please write your full name on the visitor list.]",
                                        "[The gardeners meet every Monday morning.]"}));
    for (const char* once : {"<mc:AlternateContent>", "<w:drawing>", "<w:pict>",
                             R"(<w:sdt><w:sdtPr><w:alias w:val="Meetings"/>)"}) {
        const std::size_t at = xml.find(once);
        EXPECT_NE(at, std::string::npos) << once << " in " << xml;
        EXPECT_EQ(xml.find(once, at + 1), std::string::npos) << once << " twice in " << xml;
    }
    EXPECT_LT(xml.find("[The garden has"), xml.find("<mc:AlternateContent>"))
        << "the drawing after the words it followed";
}

// Content controls nested in a link, with their end properties, and a text
// box in a text box: each paragraph read once, each element written once.
TEST(DocxDocument, NestedContentControlsAndTextBoxesComeBackOnce) {
    // The v prefix is declared on the shape itself, since body_start does not declare it; the
    // inner box repeats the declaration, which XML allows.
    const std::string box_start =
        R"(<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>)";
    const std::string box_end = "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
    // Three paragraphs, each inside the one before: the outer one holds the link, the control and
    // a box, whose paragraph "Outer box" holds a second box with "Inner box".
    const std::string body =
        R"(<w:p><w:hyperlink r:id="rId9"><w:sdt><w:sdtPr><w:id w:val="7"/></w:sdtPr>)"
        R"(<w:sdtEndPr><w:rPr><w:b/></w:rPr></w:sdtEndPr><w:sdtContent><w:r><w:t>Linked words</w:t></w:r>)"
        R"(</w:sdtContent></w:sdt></w:hyperlink><w:r><w:t xml:space="preserve"> and more.</w:t></w:r>)" +
        box_start + "<w:p><w:r><w:t>Outer box</w:t></w:r>" + box_start +
        "<w:p><w:r><w:t>Inner box</w:t></w:r></w:p>" + box_end + "</w:p>" + box_end + "</w:p>";
    const DocxDocument document(docx_with_body(body));
    std::vector<std::string> texts;
    for (const markup::Block& block : document.blocks())
        texts.push_back(markup::plain_text(block));
    // A paragraph comes before those of its text box, at both depths, and its own text leaves
    // theirs out.
    EXPECT_EQ(texts, (std::vector<std::string>{"Linked words and more.", "Outer box", "Inner box"}));

    const std::string output = render_bracketed(document);
    const std::string xml = ZipPackage(output).read("word/document.xml").value();
    // The three entries hold three, two and one bracketed texts, following the nesting; a
    // paragraph written twice would add an entry or repeat a bracket.
    EXPECT_EQ(testing::outline(output).paragraphs,
              (std::vector<std::string>{"[Linked words and more.][Outer box][Inner box]",
                                        "[Outer box][Inner box]", "[Inner box]"}))
        << "a paragraph's text in the outline holds its text boxes' after its own";
    // Resumes one character after each match until find gives npos.
    const auto count = [&](const std::string& what) {
        std::size_t found = 0;
        for (std::size_t at = xml.find(what); at != std::string::npos; at = xml.find(what, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("<w:txbxContent>"), 2u) << xml;
    // The closing bracket in the search string keeps <w:sdtPr> and <w:sdtContent> from being
    // counted.
    EXPECT_EQ(count("<w:sdt>"), 1u) << xml;
    EXPECT_EQ(count("<w:hyperlink "), 1u) << xml;

    const std::string identity = render_identity(document);
    const std::string identity_xml = ZipPackage(identity).read("word/document.xml").value();
    // The control must stay inside the link, with its properties, end properties and content in
    // that order and the run directly in the content.
    EXPECT_NE(identity_xml.find(
                  R"(<w:hyperlink r:id="rId9"><w:sdt><w:sdtPr><w:id w:val="7"/></w:sdtPr>)"
                  R"(<w:sdtEndPr><w:rPr><w:b/></w:rPr></w:sdtEndPr><w:sdtContent><w:r>)"),
              std::string::npos)
        << identity_xml;
}

// Content that is not a Word document, or that would cost more than it
// shows, is refused with what was wrong.
TEST(DocxDocument, BadInputIsRefusedWithItsReason) {
    // Cut in half for the truncated case. A zip's directory is at its end, so the half still
    // begins like a zip but cannot be opened, which calls for another message than plain text
    // does.
    const std::string fixture = testing::file_bytes(fixtures + "pandoc-sample.docx");
    // The 300 tables inside w:document and w:body pass the limit of 256 levels. They are all
    // closed again, so the XML is well-formed and depth is the reason for refusal.
    std::string nested;
    for (int i = 0; i < 300; ++i) nested += "<w:tbl>";
    for (int i = 0; i < 300; ++i) nested += "</w:tbl>";
    // Entity b expands to just 4 x 10 = 40 characters, so the refusal has to come from the DTD
    // being there and not from the size of the expansion.
    const std::string laughs =
        R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
        R"(<w:document xmlns:w="x"><w:body><w:p><w:r><w:t>&b;</w:t></w:r></w:p></w:body></w:document>)";
    // Each message is a fragment to find in the error's text. The bad names and the zip bomb come
    // with a well-formed document part, so a missing or broken document cannot be what gets them
    // refused. The bomb is 8 << 20 = 8388608 zero bytes, which deflate to very little.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "is empty"},
        {"encrypted", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
         "encrypted"},
        {"text", "Hello world!", "not a zip package"},
        {"truncated", fixture.substr(0, fixture.size() / 2), "not a readable zip archive"},
        {"no document", testing::make_zip({{"word/styles.xml", "<w:styles/>"}}),
         "no word/document.xml"},
        {"climbing name",
         testing::make_zip({{"word/document.xml", body_start + body_end}, {"../evil.xml", "x"}}),
         "climbs out of its folder"},
        {"absolute name",
         testing::make_zip({{"word/document.xml", body_start + body_end}, {"/etc/evil", "x"}}),
         "absolute"},
        {"zip bomb",
         testing::make_zip({{"word/document.xml", body_start + body_end},
                            {"word/media/big.bin", std::string(8 << 20, '\0')}}),
         "zip bomb"},
        {"DTD", testing::make_zip({{"word/document.xml", laughs}}), "DTD"},
        {"not XML", docx_with_body("<w:p>"), "not well-formed XML"},
        {"nested", docx_with_body(nested), "deeper than 256"},
    };
    // ADD_FAILURE does not end the test, so one accepted input does not hide the cases after it.
    // An exception of another type is not caught here and fails the test.
    for (const auto& c : cases) {
        try {
            DocxDocument document(c.bytes);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const FormatError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

// Format is chosen from the name alone, with no file behind it. An upper-case extension counts the
// same, and format_named takes the bare word without a dot.
TEST(DocxDocument, OtherOfficeFormatsAreRefusedByNameWithWhatToDo) {
    EXPECT_EQ(format_of_name("report.DOCX"), Format::docx);
    EXPECT_EQ(format_named("docx"), Format::docx);
    for (const char* name :
         {"report.doc", "slides.ppt", "paper.pdf", "macros.docm", "macros.pptm", "sheet.xls"}) {
        try {
            format_of_name(name);
            ADD_FAILURE() << name << " was accepted";
        } catch (const FormatError& error) {
            const std::string message = error.what();
            // Taken from the first dot, which works because each of these names has just one:
            // "slides.ppt" gives ".ppt".
            const std::string extension = std::string(name).substr(std::string(name).find('.'));
            EXPECT_NE(message.find(extension), std::string::npos) << message;
            // Either supported extension will do, as the list mixes text documents, slides and a
            // sheet.
            EXPECT_TRUE(message.find(".docx") != std::string::npos ||
                        message.find(".pptx") != std::string::npos)
                << "says what to do instead: " << message;
        }
    }
}

}  // namespace
}  // namespace nllb::documents
