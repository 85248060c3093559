/*
 * Opens OpenDocument packages with OdfDocument, replaces the texts of their paragraphs and titles,
 * and checks the package that render() writes. The input is either a LibreOffice file from the
 * test data or a small zip put together from XML strings by the helpers below. Blocks are
 * projected either onto their own words or onto "T<i>", and render() takes the projections in the
 * order of blocks(). The output is then examined from outside the reader, through outlines of its
 * XML, searches for exact markup and the zip entries themselves, and in some tests by opening it
 * again. The last test has no output: there the constructor must refuse the input with the right
 * reason.
 */
#include "documents/odf/odf_document.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "documents/formats.h"
#include "docx_test_support.h"
#include "html/identity_translation.h"
#include "odf_test_support.h"

namespace nllb::documents {
namespace {

const std::string fixtures = std::string(NLLB_TEST_DATA_DIR) + "/documents/";

// Writes the document with every block translated into its own words, so that a difference from
// the source comes from reading, projecting or writing and not from a translation.
std::string render_identity(const Document& document) {
    std::vector<markup::Projection> projections;
    for (const markup::Block& block : document.blocks())
        projections.push_back(markup::project(block, testing::identity_translation(block)));
    return document.render(projections);
}

// Block i "translated" as "T<i>", with no alignment: the projection falls
// back, so the block's atoms all stand at its end.
std::string render_numbered(const Document& document) {
    std::vector<markup::Projection> projections;
    for (std::size_t i = 0; i < document.blocks().size(); ++i) {
        markup::Translation translation;
        // The number is the block's index in blocks(), which lets a test see from the output where
        // a given block was written: "T3" is the fourth text that block_texts() lists.
        translation.text = 'T' + std::to_string(i);
        projections.push_back(markup::project(document.blocks()[i], translation));
    }
    return document.render(projections);
}

// The order matters as much as the words: the "T<i>" of render_numbered count along this list.
std::vector<std::string> block_texts(const Document& document) {
    std::vector<std::string> texts;
    for (const markup::Block& block : document.blocks()) texts.push_back(markup::plain_text(block));
    return texts;
}

const std::string text_mimetype = "application/vnd.oasis.opendocument.text";

// The body is pasted in as it is, without escaping. It must be well-formed and use the prefixes
// that odf_namespaces declares, unless a test wants the part to be refused.
std::string content_with_body(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )" +
           testing::odf_namespaces + "><office:body><office:text>" + body +
           "</office:text></office:body></office:document-content>";
}

// Makes the smallest package these tests need: the mimetype first, then content.xml, with no
// styles, metadata or manifest.
std::string odt_with_body(const std::string& body) {
    return testing::make_zip(
        {{"mimetype", text_mimetype}, {"content.xml", content_with_body(body)}});
}

std::string content_of(const std::string& odf) {
    return ZipPackage(odf).read("content.xml").value();
}

// The entry's index, name and compression method as libzip reads them.
std::string first_entry(const std::string& archive_bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. The source only points into archive_bytes, which
    // therefore has to outlive the archive.
    zip_source_t* buffer =
        zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        // zip_open_from_source takes over the source only when it succeeds, so after a failure it
        // is still ours to free. After a success zip_discard releases it with the archive.
        zip_source_free(buffer);
        return "(not a zip)";
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The name in stat belongs to the archive, so it is copied into the string before the archive
    // is discarded.
    std::string found = "(none)";
    if (zip_stat_index(archive, 0, 0, &stat) == 0)
        found =
            std::string(stat.name) + (stat.comp_method == ZIP_CM_STORE ? " stored" : " compressed");
    zip_discard(archive);
    return found;
}

// Each block translated into itself: the office program's documents come
// back with the same paragraphs, spans, links, cells, images, frames and
// notes; every part but the translated ones keeps its stored bytes, and the
// mimetype stays first and uncompressed.
TEST(OdfDocument, FixturesFromLibreOfficeComeBackWhole) {
    const struct {
        const char* name;
        std::vector<std::string> expected;  // block texts, a few from each kind of place
    } cases[] = {
        {"libreoffice-sample.odt",
         {"The garden report", "Spring work",
          "The garden has three old trees and a small pond near the gate.",
          "Read the town website for the opening hours.", "The hours change in winter.",
          "Water the roses every evening.", "Tulips", "Spring", "The garden club newsletter",
          "Printed on recycled paper"}},
        {"libreoffice-sample.odp",
         {"The garden report", "Trees and water",
          "The garden has three old trees and a small pond near the gate.",
          "Read the town website for the opening hours.", "Ask who has seen the pond in winter.",
          "Tulips", "A red square", "The gardeners meet every Monday morning."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = testing::file_bytes(fixtures + c.name);
        const OdfDocument document(source);
        const std::vector<std::string> texts = block_texts(document);
        // The expected texts are a sample, looked for anywhere in the list; the outlines further
        // down compare the whole parts.
        for (const std::string& expected : c.expected)
            EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end())
                << expected << " in " << ::testing::PrintToString(texts);

        // The same words go back in, so the outlines of source and output can be compared
        // directly, part by part.
        const std::string output = render_identity(document);
        for (const char* part : {"content.xml", "styles.xml"}) {
            const testing::OdfOutline before = testing::odf_outline(source, part);
            const testing::OdfOutline after = testing::odf_outline(output, part);
            EXPECT_EQ(after.paragraphs.size(), before.paragraphs.size()) << part;
            // Stops at the shorter list: a lost or added paragraph is reported by the size check
            // above, and the loop does not read past the end of either one.
            for (std::size_t i = 0; i < std::min(after.paragraphs.size(), before.paragraphs.size());
                 ++i)
                EXPECT_EQ(testing::collapsed_spaces(after.paragraphs[i]),
                          testing::collapsed_spaces(before.paragraphs[i]))
                    << part;
            EXPECT_EQ(after.span_texts, before.span_texts) << part;
            EXPECT_EQ(after.links, before.links) << part;
            EXPECT_EQ(after.cells, before.cells) << part;
            EXPECT_EQ(after.images, before.images) << part;
            EXPECT_EQ(after.frames, before.frames) << part;
            EXPECT_EQ(after.notes, before.notes) << part;
        }
        // Two empty lists would also be equal, so this makes sure that the comparisons above had
        // links and spans to compare.
        EXPECT_FALSE(testing::odf_outline(output).links.empty());
        EXPECT_FALSE(testing::odf_outline(output).span_texts.empty());

        const ZipPackage in(source);
        const ZipPackage out(output);
        // Compares the order as well as the names, and has to hold before the loop below looks up
        // each source entry in the output.
        ASSERT_EQ(out.names(), in.names());
        EXPECT_EQ(first_entry(output), "mimetype stored");
        for (const std::string& entry : in.names()) {
            // These three parts can hold translated text: the body, the headers and footers, and
            // the title.
            if (entry == "content.xml" || entry == "styles.xml" || entry == "meta.xml") continue;
            EXPECT_EQ(testing::stored_entry(output, entry), testing::stored_entry(source, entry))
                << entry << " is copied without being inflated and compressed again";
        }
    }
}

// A paragraph's spans are its styles (the same attributes one style), a link
// is written once with its attributes; spaces, tabs, line breaks, fields,
// bookmarks, notes and frames are atoms that come back once each; the
// paragraphs inside a note and a text box are blocks of their own; a
// paragraph with no text and deleted text kept for tracked changes are left
// as they were.
TEST(OdfDocument, InlineMarkupAndNestedParagraphsComeBackOnceInTheirPlaces) {
    // The body puts the hard cases side by side: deleted text, a style used twice and again inside
    // another style, white space around spans, and a comment, a note and a text box inside one
    // paragraph.
    const std::string body =
        R"(<text:tracked-changes><text:changed-region text:id="c1"><text:deletion>)"
        R"(<text:p>Deleted words</text:p></text:deletion></text:changed-region></text:tracked-changes>)"
        R"(<text:h text:outline-level="1"><text:bookmark-start text:name="b"/>  The  )"
        R"(<text:span text:style-name="T1">old</text:span>  <text:span text:style-name="T2">big )"
        R"(<text:span text:style-name="T1">trees</text:span></text:span>)"
        R"(<text:s text:c="2"/>grow<text:tab/>here<text:line-break/>now<text:bookmark-end text:name="b"/></text:h>)"
        R"(<text:p text:style-name="P1">Read <text:a xlink:type="simple" xlink:href="https://example.org/">)"
        R"(<text:span text:style-name="T1">the site</text:span></text:a> on page <text:page-number>3</text:page-number>)"
        R"(<text:soft-page-break/>today.<office:annotation><dc:creator>Ann</dc:creator><text:p>A comment.</text:p></office:annotation><text:note text:id="n1" text:note-class="footnote">)"
        R"(<text:note-citation>1</text:note-citation><text:note-body><text:p>A note.</text:p>)"
        R"(</text:note-body></text:note><draw:frame draw:name="Box"><draw:text-box><text:p>In the box.</text:p>)"
        R"(</draw:text-box></draw:frame></text:p>)"
        R"(<text:p text:style-name="Empty"><draw:frame draw:name="Picture"><draw:image xlink:href="Pictures/a.png"/></draw:frame></text:p>)";
    const OdfDocument document(odt_with_body(body));
    // An outer paragraph comes before the paragraphs nested in it. The deleted words, the page
    // number 3, the note's citation and the comment's author are in no block, and neither is the
    // paragraph that holds just a picture. The space, tab and line break elements read as a space
    // between words.
    EXPECT_EQ(
        block_texts(document),
        (std::vector<std::string>{"The old big trees grow here now", "Read the site on page today.",
                                  "A comment.", "A note.", "In the box."}));
    // The same style counts again when it stands inside another one, because the nesting has to be
    // written back too.
    EXPECT_EQ(document.blocks()[0].elements.size(), 4u)
        << "the paragraph's own text, T1 (twice), T2 and T1 inside T2";

    const std::string identity = content_of(render_identity(document));
    for (
        const char* once :
        {"<text:p>Deleted words</text:p>", R"(<text:bookmark-start text:name="b"/>)",
         R"(<text:bookmark-end text:name="b"/>)", R"(<text:s text:c="2"/>)", "<text:tab/>",
         "<text:line-break/>", "<text:page-number>3</text:page-number>", "<text:soft-page-break/>",
         R"(<text:a xlink:type="simple" xlink:href="https://example.org/"><text:span text:style-name="T1">the site)",
         R"(<text:note text:id="n1" text:note-class="footnote">)", "<text:p>A note.</text:p>",
         "<draw:text-box><text:p>In the box.</text:p>",
         R"(<text:p text:style-name="Empty"><draw:frame draw:name="Picture"><draw:image xlink:href="Pictures/a.png"/></draw:frame></text:p>)"}) {
        const std::size_t at = identity.find(once);
        EXPECT_NE(at, std::string::npos) << once << " in " << identity;
        // Searches again from just after the first match, so a second copy is caught. If there was
        // no first match, npos + 1 wraps to 0 and this search finds nothing either, leaving the
        // failure to the check above.
        EXPECT_EQ(identity.find(once, at + 1), std::string::npos)
            << once << " twice in " << identity;
    }
    // The inner span must still be inside the outer one; writing the two side by side would keep
    // the words but lose the combined style.
    EXPECT_NE(
        identity.find(
            R"(<text:span text:style-name="T2">big <text:span text:style-name="T1">trees</text:span></text:span>)"),
        std::string::npos)
        << identity;
    const testing::OdfOutline outline = testing::odf_outline(render_identity(document));
    // Index 1 is the heading, because the outline counts the deleted paragraph as well, though it
    // is no block. The two spaces before "grow" come from the text:s element with a count of 2.
    EXPECT_EQ(outline.paragraphs[1], "The old big trees  grow\there\nnow")
        << "no space of the text's own doubles a space, tab or break";

    // Translations with no alignment: each nested paragraph is written in its
    // note or frame, which its outer paragraph keeps.
    const std::string numbered = content_of(render_numbered(document));
    // Counting along the texts listed above, T0 is the heading, T1 the paragraph around the
    // others, T2 the comment, T3 the note and T4 the text box.
    EXPECT_NE(numbered.find("<text:note-body><text:p>T3</text:p></text:note-body>"),
              std::string::npos)
        << numbered;
    EXPECT_NE(numbered.find("<draw:text-box><text:p>T4</text:p></draw:text-box>"),
              std::string::npos)
        << numbered;
    // Asks only that the outer text is there. Where its atoms stand around it is left open, as
    // there is no alignment to place them by.
    EXPECT_NE(numbered.find("T1"), std::string::npos) << numbered;
    EXPECT_NE(numbered.find("<dc:creator>Ann</dc:creator><text:p>T2</text:p></office:annotation>"),
              std::string::npos)
        << numbered;
    // The outer paragraph has to keep each of these through the fallback, and a second copy would
    // also duplicate the paragraph nested in it.
    for (const char* once : {"<text:note ", "<draw:frame draw:name=\"Box\">", "<text:page-number>",
                             "<office:annotation>"}) {
        const std::size_t at = numbered.find(once);
        EXPECT_NE(at, std::string::npos) << once << " in " << numbered;
        EXPECT_EQ(numbered.find(once, at + 1), std::string::npos)
            << once << " twice in " << numbered;
    }
}

// Spans nested as deep as a part may go are read and written back with all
// their words (the projection keeps the outer 64 of them).
TEST(OdfDocument, SpansNestedToTheDepthLimitComeBackWithTheirWords) {
    std::string body = "<text:p>";
    std::string words;
    // With the four elements around them the spans reach 244 levels, under the 256 named in the
    // refusal that the last test expects for 300 spans.
    const int depth = 240;
    for (int i = 0; i < depth; ++i) {
        // Each span has its own style name and its own word, placed before the next span opens, so
        // word i sits i + 1 spans deep and a lost level would show as a missing word.
        const std::string word = 'w' + std::to_string(i) + ' ';
        body += "<text:span text:style-name=\"T" + std::to_string(i) + "\">" + word;
        words += word;
    }
    for (int i = 0; i < depth; ++i) body += "</text:span>";
    body += "</text:p>";
    const OdfDocument document(odt_with_body(body));
    ASSERT_EQ(document.blocks().size(), 1u);
    EXPECT_EQ(markup::plain_text(document.blocks()[0]), words);
    const std::string output = render_identity(document);
    // The outline is compared with spaces collapsed, whereas the block's text above must match
    // exactly, down to the space after the last word.
    EXPECT_EQ(testing::collapsed_spaces(testing::odf_outline(output).paragraphs.at(0)),
              testing::collapsed_spaces(words));
    // Opening the output again shows that the written nesting is still accepted, not just that the
    // words are there.
    EXPECT_EQ(block_texts(OdfDocument(output)), block_texts(document));
}

// The largest shapes of one paragraph an attacker can make cheaply (many
// atoms, spans, links or notes) are read and written back whole.
TEST(OdfDocument, AParagraphOfManyAtomsSpansLinksOrNotesComesBackWhole) {
    // Large enough that work growing with the square of the count would show as a very long run.
    const int count = 20000;
    const struct {
        const char* what;
        std::string piece;  // with @ for the piece's number
        std::size_t blocks;
    } cases[] = {
        {"spaces", "w@<text:s/>", 1},
        {"spans", R"(<text:span text:style-name="T@">w@ </text:span>)", 1},
        {"links", R"(<text:a xlink:href="u@">w@</text:a> )", 1},
        {"notes", "w@<text:note><text:note-body><text:p>n@</text:p></text:note-body></text:note>",
         count + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string body = "<text:p>";
        for (int i = 0; i < count; ++i) {
            std::string piece = c.piece;
            // Replaces each @ in turn and ends because the digits put in hold none. For i = 7 the
            // spans piece becomes a span of style T7 around "w7 ", so no two neighbours share a
            // style or a link address.
            for (std::size_t at; (at = piece.find('@')) != std::string::npos;)
                piece.replace(at, 1, std::to_string(i));
            body += piece;
        }
        body += "</text:p>";
        const OdfDocument document(odt_with_body(body));
        // Each note holds a paragraph that is a block too, so 20000 notes give 20001 blocks with
        // the outer paragraph; the other shapes stay one block.
        EXPECT_EQ(document.blocks().size(), c.blocks);
        const std::string output = render_identity(document);
        EXPECT_EQ(block_texts(OdfDocument(output)), block_texts(document));
        // Compares against the source's outline because the number differs by case: the links case
        // has links to keep and the others have none.
        EXPECT_EQ(testing::odf_outline(output).links.size(),
                  testing::odf_outline(odt_with_body(body)).links.size());
    }
}

// The page headers and footers of styles.xml and the title in meta.xml are
// translated (the title whole, whatever pieces it is written in); the rest of
// styles.xml (the master pages' own placeholders) is not.
TEST(OdfDocument, HeadersFootersAndTitleAreTranslated) {
    // The Placeholder paragraph lies in the master page but outside its header and footer, so it
    // must give no block and come back unchanged.
    const std::string styles =
        R"(<office:document-styles )" + testing::odf_namespaces +
        R"(><office:master-styles><style:master-page style:name="Standard">)"
        R"(<draw:frame><draw:text-box><text:p>Placeholder</text:p></draw:text-box></draw:frame>)"
        R"(<style:header><text:p>Head</text:p></style:header><style:footer-left><text:p>Left foot</text:p></style:footer-left>)"
        R"(</style:master-page></office:master-styles></office:document-styles>)";
    // The comment splits the title into two pieces of text. They have to be read as one block, and
    // the translation then replaces both of them together with the comment.
    const std::string meta =
        R"(<office:document-meta xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><office:meta><dc:title>The <!-- a comment -->title</dc:title>)"
        R"(</office:meta></office:document-meta>)";
    const std::string odt =
        testing::make_zip({{"mimetype", text_mimetype},
                           {"content.xml", content_with_body("<text:p>Body</text:p>")},
                           {"styles.xml", styles},
                           {"meta.xml", meta}});
    const OdfDocument document(odt);
    // Fixes the order across parts: content.xml first, then styles.xml, then the title. The
    // numbers T1, T2 and T3 below depend on it.
    EXPECT_EQ(block_texts(document),
              (std::vector<std::string>{"Body", "Head", "Left foot", "The title"}));
    const std::string output = render_numbered(document);
    const ZipPackage package(output);
    EXPECT_NE(package.read("styles.xml")->find("<style:header><text:p>T1</text:p></style:header>"),
              std::string::npos);
    EXPECT_NE(package.read("styles.xml")->find("<text:p>T2</text:p>"), std::string::npos);
    EXPECT_NE(package.read("styles.xml")->find("<text:p>Placeholder</text:p>"), std::string::npos);
    EXPECT_NE(package.read("meta.xml")->find("<dc:title>T3</dc:title>"), std::string::npos);
}

// Content that is not an OpenDocument text or presentation, or that would
// cost more than it shows, is refused with what was wrong.
TEST(OdfDocument, BadInputIsRefusedWithItsReason) {
    // Cut in half below. A zip archive keeps its directory of entries at the end, so the first
    // half alone cannot be listed.
    const std::string fixture = testing::file_bytes(fixtures + "libreoffice-sample.odt");
    const std::string content = content_with_body("<text:p>Words</text:p>");
    std::string nested;
    // 300 levels are past the limit of 256 even before the elements around them are counted.
    for (int i = 0; i < 300; ++i) nested += "<text:span>";
    for (int i = 0; i < 300; ++i) nested += "</text:span>";
    // The entities expand to just 40 characters, four times the ten of a, so the refusal has to
    // come from the DTD being there and not from the size of the result.
    const std::string laughs =
        R"(<?xml version="1.0"?><!DOCTYPE office:document-content [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
        R"(<office:document-content><office:body><office:text><text:p>&b;</text:p></office:text></office:body></office:document-content>)";
    // The encryption-data element marks content.xml as encrypted. The part's bytes in that case
    // are not XML either, and the user should be told about the password and not about broken XML.
    const std::string encrypted_manifest =
        R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
        R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml">)"
        R"(<manifest:encryption-data manifest:checksum-type="SHA1/1K" manifest:checksum="x"/>)"
        R"(</manifest:file-entry></manifest:manifest>)";
    // The message is a piece of the expected reason, so that a case refused for some other cause
    // still fails. Several packages leave out the mimetype and must get as far as the fault they
    // are about. In the e-book case the control character in the type has to appear as "?" in the
    // message.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "is empty"},
        {"text", "Hello world!", "not a zip package"},
        {"flat XML", "<?xml version=\"1.0\"?><office:document/>", "flat XML document"},
        {"truncated", fixture.substr(0, fixture.size() / 2), "not a readable zip archive"},
        {"spreadsheet",
         testing::make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                            {"content.xml", content}}),
         "is an OpenDocument spreadsheet (.ods), not an OpenDocument text"},
        {"e-book",
         testing::make_zip({{"mimetype", "application/epub+zip\x1b"}, {"content.xml", content}}),
         "is a package of type \"application/epub+zip?\""},
        {"no content", testing::make_zip({{"mimetype", text_mimetype}, {"styles.xml", "<x/>"}}),
         "holds no content.xml"},
        {"encrypted",
         testing::make_zip({{"mimetype", text_mimetype},
                            {"content.xml", "\x8f\x12 encrypted bytes"},
                            {"META-INF/manifest.xml", encrypted_manifest}}),
         "encrypted (password-protected)"},
        {"DTD", testing::make_zip({{"content.xml", laughs}}), "content.xml has a DTD"},
        {"DTD in styles",
         testing::make_zip({{"content.xml", content}, {"styles.xml", "<!DOCTYPE x><x/>"}}),
         "styles.xml has a DTD"},
        {"not XML", odt_with_body("<text:p>"), "content.xml is not well-formed XML"},
        {"nested", odt_with_body("<text:p>" + nested + "</text:p>"), "deeper than 256"},
        {"climbing name", testing::make_zip({{"content.xml", content}, {"../evil.xml", "x"}}),
         "climbs out of its folder"},
        {"zip bomb",
         testing::make_zip(
             {{"content.xml", content}, {"Pictures/big.bin", std::string(8 << 20, '\0')}}),
         "zip bomb"},
    };
    for (const auto& c : cases) {
        try {
            // Reading alone must throw, without a call to render(). If the constructor returns,
            // the next line records the failure and the loop goes on to the other cases.
            OdfDocument document(c.bytes);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const FormatError& error) {
            // Looks for the piece anywhere in the message, so the wording around it may change
            // without breaking the test.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

}  // namespace
}  // namespace nllb::documents
