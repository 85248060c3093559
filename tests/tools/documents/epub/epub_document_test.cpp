// The .epub reader and writer on a book made by pandoc and on books made by
// hand: what is read, what comes back (every chapter well-formed XML with the
// same elements, every other entry as it was stored), and what is refused.
#include "documents/epub/epub_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "documents/epub/epub_layout.h"
#include "documents/formats.h"
#include "docx_test_support.h"
#include "epub_test_support.h"

namespace {

using nllb::documents::EpubDocument;
using nllb::documents::FormatError;
using nllb::documents::ZipPackage;
using nllb::testing::file_bytes;
using nllb::testing::make_zip;

// Drives the .epub reader and writer wholly in memory: bytes become an EpubDocument, its blocks
// become projections through render_identity or render_shouted, and the rendered archive is opened
// again and compared with its source. The projections go to render as one vector in the order of
// blocks(). Books made by hand come from book(), which alters a small readable archive, so a case
// differs from a good book just where it means to. Refusals are expected from the constructor,
// before anything is rendered. The last test checks the resolving of hrefs on its own.
const std::string pandoc_book = std::string(NLLB_TEST_DATA_DIR) + "/documents/pandoc-sample.epub";

// Keeps the order of blocks() and keeps duplicates, since the tests count how often a text occurs
// across chapters, metadata and tables of contents.
std::vector<std::string> plain_texts(const EpubDocument& document) {
    std::vector<std::string> texts;
    for (const nllb::markup::Block& block : document.blocks())
        texts.push_back(nllb::markup::plain_text(block));
    return texts;
}

// Each block written as its text in capitals with a suffix that needs
// escaping, every word aligned to itself: the markup must come back whole.
std::string render_shouted(const EpubDocument& document, const std::string& suffix) {
    std::vector<nllb::markup::Projection> projections;
    for (const nllb::markup::Block& block : document.blocks()) {
        // The alignment holds byte offsets into the text, so what follows may change bytes in
        // place but must not change their number before the suffix is added.
        nllb::markup::Translation translation = nllb::testing::aligned_identity(block);
        // In the default C locale toupper changes ASCII letters alone, so the bytes of a
        // multi-byte UTF-8 character stay whole. The cast to unsigned char is needed because a
        // negative char is undefined input to toupper.
        for (char& c : translation.text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        translation.text += suffix;
        // The suffix is aligned to no word, so the sentence's target range must grow to take it in
        // while its source range stays. "Roses" with the 10-byte suffix \" & <co>\xC2\xA0!\" goes
        // from a target end of 5 to 15. back() is valid even for an empty block, as
        // aligned_identity pushes one sentence whatever the text.
        translation.sentences.back().target.end = translation.text.size();
        projections.push_back(nllb::markup::project(block, translation));
    }
    return document.render(projections);
}

// Text and alignment stay untouched, but the blocks still pass through project and render, so a
// difference in the result comes from the round trip and not from a changed text.
std::string render_identity(const EpubDocument& document) {
    std::vector<nllb::markup::Projection> projections;
    for (const nllb::markup::Block& block : document.blocks())
        projections.push_back(nllb::markup::project(block, nllb::testing::aligned_identity(block)));
    return document.render(projections);
}

bool is_xhtml(const std::string& name) { return name.ends_with(".xhtml"); }

TEST(EpubDocument, ThePandocBookIsReadAsItsChaptersMetadataAndTableOfContents) {
    const EpubDocument document(file_bytes(pandoc_book));
    const std::vector<std::string> texts = plain_texts(document);
    // Compares whole block texts, so a heading that merely occurs inside a longer paragraph is not
    // counted.
    const auto count = [&](const std::string& text) {
        return std::count(texts.begin(), texts.end(), text);
    };
    // The title: the package file's, the NCX's title and label, the title
    // page's title and heading, the navigation document's title and heading.
    EXPECT_EQ(count("The garden report"), 7) << ::testing::PrintToString(texts);
    EXPECT_EQ(count("A short guide to the town garden and its seasons."), 1);
    // Part of this sentence is set in strong in the chapter, so a count of 1 also shows that the
    // runs of a paragraph are joined into one block.
    EXPECT_EQ(count("The garden has three old trees and a small pond near the gate."), 1);
    // The note's mark and the link back from the note stand as they are.
    EXPECT_EQ(count("Read the town website for the opening hours."), 1);
    EXPECT_EQ(count("The hours change in winter."), 1);
    // The chapter headings: in the chapter, the navigation document and the NCX.
    EXPECT_EQ(count("The gardens"), 3);
    EXPECT_EQ(count("The seasons"), 3);
    // A match on the whole text shows that a table cell is a block of its own and is not joined
    // with its neighbours.
    for (const char* cell : {"Plant", "Season", "Roses", "Summer", "Tulips", "Spring"})
        EXPECT_EQ(count(cell), 1) << cell;
    EXPECT_EQ(count("A red square"), 2) << "the image's alt text and its caption";
}

TEST(EpubDocument, AnIdentityTranslationWritesTheSameBook) {
    const std::string source = file_bytes(pandoc_book);
    const std::string written = render_identity(EpubDocument(source));
    // Two views of each archive are needed: the stored entries give order, method and still
    // compressed bytes, while ZipPackage below gives the unpacked contents.
    const std::vector<nllb::testing::StoredEntry> before = nllb::testing::stored_entries(source);
    const std::vector<nllb::testing::StoredEntry> after = nllb::testing::stored_entries(written);
    // Has to stop the test on failure, because the loop below indexes the written entries by the
    // source's count.
    ASSERT_EQ(after.size(), before.size());
    // The EPUB container format wants mimetype as the first entry and uncompressed, so that the
    // type can be read at a fixed place. As it is stored without compression, its raw bytes are
    // the text itself.
    EXPECT_EQ(after[0].name, "mimetype");
    EXPECT_EQ(after[0].method, ZIP_CM_STORE);
    EXPECT_EQ(after[0].bytes, "application/epub+zip");
    const ZipPackage source_package(source), written_package(written);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string& name = before[i].name;
        ASSERT_EQ(after[i].name, name);
        const std::string source_part = source_package.read(name).value();
        const std::string written_part = written_package.read(name).value();
        // Chapters are written anew and may differ in bytes, for example <br></br> comes back as
        // <br/>, so they are compared as parsed XML.
        if (is_xhtml(name)) {
            const nllb::testing::XmlText source_xml = nllb::testing::read_xml(source_part);
            const nllb::testing::XmlText written_xml = nllb::testing::read_xml(written_part);
            ASSERT_TRUE(written_xml.well_formed) << name << ": " << written_xml.error << "\n"
                                                 << written_part;
            // The outline holds element names and nesting but no attributes, and the text compared
            // next has its white space collapsed. A changed attribute would pass both checks.
            EXPECT_EQ(written_xml.outline, source_xml.outline) << name;
            EXPECT_EQ(written_xml.text, source_xml.text) << name;
            // Needs its own check, since XML 1.0 may go without the declaration and the parser
            // would accept a chapter that had lost it.
            EXPECT_TRUE(written_part.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"))
                << name;
        } else if (name.ends_with(".opf") || name.ends_with(".ncx")) {
            // With no text changed, the package file and the NCX must match to the byte, including
            // white space and attribute order that a comparison of parsed XML would let through.
            EXPECT_EQ(written_part, source_part) << name;
        } else {
            // Method and compressed bytes are compared, not the unpacked contents, so an entry
            // that was unpacked and packed again with other settings would show up here.
            EXPECT_EQ(after[i].method, before[i].method) << name;
            EXPECT_EQ(after[i].bytes, before[i].bytes) << name << " copied as it was stored";
        }
    }
}

TEST(EpubDocument, TranslatedTextsAreEscapedAndEveryElementKept) {
    const std::string source = file_bytes(pandoc_book);
    // The suffix brings the characters that XML must escape, something that looks like a tag, and
    // a no-break space (C2 A0 in UTF-8), so that a text written without escaping would break the
    // XML or add an element.
    const std::string written = render_shouted(EpubDocument(source), " & <co>\xC2\xA0!");
    const ZipPackage source_package(source), written_package(written);

    pugi::xml_document opf;
    const std::string opf_bytes = written_package.read("EPUB/content.opf").value();
    ASSERT_TRUE(opf.load_buffer(opf_bytes.data(), opf_bytes.size()));
    // The parser has already resolved the entities, so the expected text is the plain one.
    // local-name() matches the element whatever namespace prefix it carries.
    EXPECT_STREQ(opf.select_node("//*[local-name()='title']").node().child_value(),
                 "THE GARDEN REPORT & <co>\xC2\xA0!");
    EXPECT_STREQ(opf.select_node("//*[local-name()='description']").node().child_value(),
                 "A SHORT GUIDE TO THE TOWN GARDEN AND ITS SEASONS. & <co>\xC2\xA0!");
    EXPECT_EQ(opf.select_nodes("//*[local-name()='itemref']").size(), 3u) << "the spine";

    pugi::xml_document ncx;
    const std::string ncx_bytes = written_package.read("EPUB/toc.ncx").value();
    ASSERT_TRUE(ncx.load_buffer(ncx_bytes.data(), ncx_bytes.size()));
    std::vector<std::string> labels;
    for (const pugi::xpath_node& text : ncx.select_nodes("//*[local-name()='text']"))
        labels.push_back(text.node().child_value());
    // In document order: the book's title, then the labels of the title page and the two chapters.
    // Comparing the whole list also catches a lost, doubled or swapped label.
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "THE GARDEN REPORT & <co>\xC2\xA0!", "THE GARDEN REPORT & <co>\xC2\xA0!",
                          "THE GARDENS & <co>\xC2\xA0!", "THE SEASONS & <co>\xC2\xA0!"}));

    for (const std::string& name : source_package.names()) {
        if (!is_xhtml(name)) continue;
        const std::string written_part = written_package.read(name).value();
        const nllb::testing::XmlText source_xml =
            nllb::testing::read_xml(source_package.read(name).value());
        const nllb::testing::XmlText written_xml = nllb::testing::read_xml(written_part);
        ASSERT_TRUE(written_xml.well_formed) << name << ": " << written_xml.error << "\n"
                                             << written_part;
        // An unescaped <co> from the suffix would either break the XML or appear here as an extra
        // element.
        EXPECT_EQ(written_xml.outline, source_xml.outline) << name << ": every image, cell and run";
    }
    // From here on the raw bytes are searched, because parsing would hide how a character was
    // escaped.
    const std::string chapter = written_package.read("EPUB/text/ch001.xhtml").value();
    // Where the space after a styled word goes is the projection's choice.
    EXPECT_NE(chapter.find("<strong>THREE OLD TREES </strong>"), std::string::npos) << chapter;
    EXPECT_NE(chapter.find("<a href=\"https://example.org/garden\">TOWN WEBSITE </a>"),
              std::string::npos)
        << chapter;
    // The mark keeps its number and attributes and stands directly after the word it followed,
    // with the suffix not coming between them.
    EXPECT_NE(chapter.find("HOURS.<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\" "
                           "epub:type=\"noteref\">1</a>"),
              std::string::npos)
        << chapter;
    // In an attribute the no-break space is expected as its two raw bytes, while in the running
    // text checked below it is expected as &#160;.
    EXPECT_NE(chapter.find("alt=\"A RED SQUARE &amp; &lt;co&gt;\xC2\xA0!\""), std::string::npos)
        << chapter;
    EXPECT_NE(chapter.find("&amp; &lt;co&gt;&#160;!"), std::string::npos) << chapter;
}

// A book around one chapter, with these entries changed or added.
std::string book(const std::string& chapter,
                 std::vector<std::pair<std::string, std::string>> changed = {}) {
    // make_zip gets the entries in this order, so mimetype leads. An entry replaced below keeps
    // its place and a new one goes to the end.
    std::vector<std::pair<std::string, std::string>> entries{
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml", nllb::testing::container_xml},
        {"OEBPS/content.opf", nllb::testing::package_xml({"ch1.xhtml"})},
        {"OEBPS/ch1.xhtml", chapter},
    };
    // A known name has its contents replaced, or is dropped when they are "(none)"; an unknown
    // name is added. So {"mimetype", "(none)"} leaves three entries, and META-INF/encryption.xml
    // becomes a fifth. "(none)" has its meaning just for a name already present: with an unknown
    // name it would be stored as text.
    for (auto& [name, contents] : changed) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& e) { return e.first == name; });
        if (found == entries.end()) entries.emplace_back(name, std::move(contents));
        else if (contents == "(none)") entries.erase(found);
        else found->second = std::move(contents);
    }
    return make_zip(entries);
}

const std::string plain_chapter =
    R"(<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>One</title></head>)"
    R"(<body><p>The first page.</p></body></html>)";

TEST(EpubDocument, XhtmlAnHtmlParserReadsOtherwiseComesBackAsTheSameXml) {
    // Collects what XML and HTML parsers read differently. HTML takes <title/>, <script/>, <a/>,
    // <span/> and <div/> as start tags that swallow what follows, reads <br></br> as two breaks,
    // takes CDATA outside SVG or MathML for a comment, and lowers the case of names such as
    // epub:Note.
    const std::string chapter =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
        "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
        "<head><title/><script src=\"a.js\"/><link rel=\"stylesheet\" href=\"s.css\"/></head><body>"
        "<p><a id=\"p1\"/>Anchored <b>words</b>.<br/>After &#160; a <span "
        "class=\"x\"/>break.<br></br>Line three.</p>"
        "<div class=\"Empty\"/><p>Cats &amp; dogs <![CDATA[x < y & z]]> are "
        "<epub:Note>here</epub:Note>.</p>"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"><linearGradient "
        "id=\"g\"/><path d=\"M0 0\"/></svg>"
        "<table><tr><td>Cell</td></tr></table><hr/><img src=\"i.png\" alt=\"An "
        "image\"/></body></html>";
    const EpubDocument document(book(chapter));
    const std::string written =
        ZipPackage(render_shouted(document, "")).read("OEBPS/ch1.xhtml").value();
    const nllb::testing::XmlText source_xml = nllb::testing::read_xml(chapter);
    const nllb::testing::XmlText written_xml = nllb::testing::read_xml(written);
    // Guards the test itself: if the chapter above had a slip, its outline would be empty and the
    // comparison would say nothing about the writer.
    ASSERT_TRUE(source_xml.well_formed);
    ASSERT_TRUE(written_xml.well_formed) << written_xml.error << "\n" << written;
    // HTML puts a tbody around the rows, which XHTML may have without.
    EXPECT_EQ(source_xml.outline,
              "html(head(title script link ) body(p(a b br span br ) div p(epub:Note ) "
              "svg(linearGradient path ) "
              "table(tr(td ) ) hr img ) ) ");
    EXPECT_EQ(written_xml.outline,
              "html(head(title script link ) body(p(a b br span br ) div p(epub:Note ) "
              "svg(linearGradient path ) "
              "table(tbody(tr(td ) ) ) hr img ) ) ")
        << written;
    // The byte order mark, the declaration with its lower-case "utf-8" and the line break before
    // the DOCTYPE must come back as they were.
    EXPECT_TRUE(written.starts_with(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html PUBLIC"))
        << written;
    // Empty elements that are not void in HTML come back as a start and an end tag, which HTML and
    // XML read alike, while the void br keeps its short form. The full stop is expected inside b,
    // although the source has it after the end tag.
    EXPECT_NE(written.find("<p><a id=\"p1\"></a>ANCHORED <b>WORDS.</b><br/>AFTER &#160; A <span "
                           "class=\"x\"></span>"),
              std::string::npos)
        << written;
    // The CDATA section comes back as ordinary text, so its < and & must now be escaped.
    EXPECT_NE(written.find("CATS &amp; DOGS X &lt; Y &amp; Z ARE"), std::string::npos) << written;
    EXPECT_NE(written.find("<epub:Note>HERE</epub:Note>."), std::string::npos) << written;
    // The capital G must survive, since XML names depend on case and an SVG reader would not know
    // lineargradient.
    EXPECT_NE(written.find("<linearGradient id=\"g\"></linearGradient>"), std::string::npos)
        << written;
}

TEST(EpubDocument, RefusesWhatItCannotRewriteSayingWhy) {
    // The NUL bytes are made with a count, because a string literal read as a C string would end
    // at the first of them.
    const std::string deep = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" +
                             std::string(100000, '\0') + "</body></html>";
    // The 5000 elements are closed properly, so that the depth, far over the limit of 512, is the
    // reason for the refusal and not broken XML.
    std::string nested = "<html><body>";
    for (int i = 0; i < 5000; ++i) nested += "<div>";
    for (int i = 0; i < 5000; ++i) nested += "</div>";
    nested += "</body></html>";
    std::string many = "<html><body><p>";
    for (int i = 0; i < 210000; ++i) many += "<a/>";  // under the size a ratio is checked at
    many += "</p></body></html>";
    // Chapters each under the HTML path's limit, together above the book's.
    std::string tagged = "<html><body><p>";
    // One chapter stays under the 200000 tags allowed to a chapter, but 22 of them hold 22 x 95000
    // = 2,090,000 <a/>, over the book's 2,000,000. At 4 bytes each that is about 8.4 MB, far below
    // 128 MiB, so it is the tag count that is exceeded.
    for (int i = 0; i < 95000; ++i) tagged += "<a/>";
    tagged += "</p></body></html>";
    std::vector<std::pair<std::string, std::string>> long_book;
    std::vector<std::string> long_book_hrefs;
    for (int i = 0; i < 22; ++i) {
        long_book_hrefs.push_back("c" + std::to_string(i) + ".xhtml");
        // Entry names count from the archive's root and hrefs from the package file's folder,
        // hence the prefix here and not in the list of hrefs.
        long_book.emplace_back("OEBPS/" + long_book_hrefs.back(), tagged);
    }
    long_book.emplace_back("OEBPS/content.opf", nllb::testing::package_xml(long_book_hrefs));
    // The length must be given, as the text holds NUL bytes and would otherwise end after three
    // bytes. The ten are the little-endian byte order mark and the four characters <p/> at two
    // bytes each.
    const std::string utf16("\xFF\xFE<\0p\0/\0>\0", 10);
    std::string deep_package = "<package>";
    // With the package element around them the 300 elements make 301 levels, over the limit of
    // 256.
    for (int i = 0; i < 300; ++i) deep_package += "<x>";
    for (int i = 0; i < 300; ++i) deep_package += "</x>";
    deep_package += "</package>";
    // Neither entity is used in the package, so the refusal must come from the declaration alone.
    // Expanded, b would be four times the eight letters of a.
    const std::string entities =
        R"(<?xml version="1.0"?><!DOCTYPE package [<!ENTITY a "aaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
        R"(<package xmlns="http://www.idpf.org/2007/opf"><metadata/><manifest/></package>)";
    // The URI counts from the archive's root, so it names the chapter that book() stores and the
    // manifest lists.
    const std::string encryption =
        R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">)"
        R"(<enc:EncryptedData><enc:CipherData><enc:CipherReference URI="OEBPS/ch1.xhtml"/></enc:CipherData>)"
        R"(</enc:EncryptedData></encryption>)";
    const struct {
        const char* name;
        std::string bytes;
        // A part of the expected message, long enough to show that the book was refused for the
        // intended reason and not for some earlier fault.
        const char* message;
    } cases[] = {
        {"empty", "", "the .epub file is empty"},
        {"text", "Once upon a time", "not a zip package"},
        {"broken zip", "PK\x03\x04 and then nothing", "cannot be read"},
        {"no mimetype", book(plain_chapter, {{"mimetype", "(none)"}}), "holds no mimetype"},
        {"another type",
         book(plain_chapter, {{"mimetype", "application/vnd.oasis.opendocument.text"}}),
         "says its type is \"application/vnd.oasis.opendocument.text\", not application/epub+zip"},
        {"no container", book(plain_chapter, {{"META-INF/container.xml", "(none)"}}),
         "holds no META-INF/container.xml"},
        {"no root file",
         book(plain_chapter, {{"META-INF/container.xml", "<container><rootfiles/></container>"}}),
         "names no package file"},
        {"no package file", book(plain_chapter, {{"OEBPS/content.opf", "(none)"}}),
         "\"OEBPS/content.opf\" is not in the archive"},
        {"entities in the package file", book(plain_chapter, {{"OEBPS/content.opf", entities}}),
         "OEBPS/content.opf declares entities in its DOCTYPE"},
        {"entities in the container",
         book(plain_chapter,
              {{"META-INF/container.xml", "<!DOCTYPE c [<!ENTITY x \"y\">]><container/>"}}),
         "META-INF/container.xml declares entities in its DOCTYPE"},
        {"entities in a chapter",
         book("<!DOCTYPE html [<!ENTITY x \"y\">]><html><body>&x;</body></html>"),
         "OEBPS/ch1.xhtml cannot be read: the XHTML's DOCTYPE declares entities"},
        {"encrypted chapter", book(plain_chapter, {{"META-INF/encryption.xml", encryption}}),
         "OEBPS/ch1.xhtml is encrypted (DRM)"},
        {"climbing out",
         book(plain_chapter,
              {{"OEBPS/content.opf", nllb::testing::package_xml({"../../ch1.xhtml"})}}),
         "\"../../ch1.xhtml\", which climbs out of the book"},
        {"climbing out, encoded",
         book(plain_chapter,
              {{"OEBPS/content.opf", nllb::testing::package_xml({"%2E%2E/%2e%2e/etc/passwd"})}}),
         "which climbs out of the book"},
        {"absolute",
         book(plain_chapter, {{"OEBPS/content.opf", nllb::testing::package_xml({"/etc/passwd"})}}),
         "an absolute path"},
        {"missing chapter",
         book(plain_chapter, {{"OEBPS/content.opf", nllb::testing::package_xml({"ch2.xhtml"})}}),
         "lists \"ch2.xhtml\", which is not in the book"},
        {"not well formed", book("<html><body><p>Open</body></html>"),
         "OEBPS/ch1.xhtml cannot be read: the XHTML is not well-formed XML"},
        {"not well formed package file",
         book(plain_chapter, {{"OEBPS/content.opf", "<package><manifest>"}}),
         "OEBPS/content.opf is not well-formed XML"},
        {"a NUL byte", book(deep), "holds a NUL byte"},
        {"nested deep", book(nested), "nests its elements more than 512 deep"},
        {"too many tags", book(many), "holds more than 200000 tags"},
        {"chapters too long together", book(plain_chapter, long_book),
         "hold more than 128 MiB of XHTML or 2000000 tags together"},
        {"content in a void element", book("<html><body><p><br>x</br></p></body></html>"),
         "<br> holds content"},
        {"a style holding elements",
         book("<html><head><style>p { color: red } <style>b "
              "{}</style></style></head><body/></html>"),
         "<style> holds elements, which HTML reads as text"},
        {"a script ending itself early",
         book(
             "<html><head><script><![CDATA[ a = '</script><p>'; ]]></script></head><body/></html>"),
         "<script> holds text that HTML reads as markup"},
        {"a processing instruction with a '>'", book("<?php echo '<p>'; ?><html><body/></html>"),
         "a processing instruction with a '>'"},
        {"a comment HTML ends early", book("<html><body><!-- a --!> <p> --></body></html>"),
         "a comment HTML would end elsewhere"},
        {"UTF-16 chapter", book(utf16), "the XHTML is UTF-16, not UTF-8"},
        {"deep package file", book(plain_chapter, {{"OEBPS/content.opf", deep_package}}),
         "OEBPS/content.opf nests its XML elements deeper than 256 levels"},
        {"UTF-16 package file", book(plain_chapter, {{"OEBPS/content.opf", utf16}}),
         "is not UTF-8"},
    };
    // A book that is read, or refused with another message, is recorded and the loop goes on. An
    // exception of another type is not caught here, so it fails the test and leaves the remaining
    // cases unrun.
    for (const auto& c : cases) {
        try {
            const EpubDocument document(c.bytes);
            ADD_FAILURE() << c.name << " was read";
        } catch (const FormatError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

TEST(EpubDocument, WhatItAllowsGoesThrough) {
    // The same form of entry as in the refused book, but it names a font. A font holds no text to
    // translate and can be copied as stored, so the book must still be read.
    const std::string font_obfuscation =
        R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">)"
        R"(<enc:EncryptedData><enc:CipherData><enc:CipherReference URI="OEBPS/font.otf"/></enc:CipherData>)"
        R"(</enc:EncryptedData></encryption>)";
    // The DOCTYPE points to an outside definition but declares no entities, which is what
    // separates it from the refused ones. substr(38) cuts the XML declaration off package_xml's
    // result, since XML allows one just at the very start; the number must follow that
    // declaration's length if it changes.
    const std::string opf_doctype =
        "<!DOCTYPE package PUBLIC \"+//ISBN 0-9673008-1-9//DTD OEB 1.2 Package//EN\" "
        "\"http://openebook.org/dtds/oeb-1.2/oebpkg12.dtd\">" +
        nllb::testing::package_xml({"../Text/Chapter%20One.xhtml"}).substr(38);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"an obfuscated font", book(plain_chapter, {{"META-INF/encryption.xml", font_obfuscation},
                                                    {"OEBPS/font.otf", "font"}})},
        {"a DOCTYPE naming its definition, a chapter up a folder",
         book(plain_chapter,
              {{"OEBPS/content.opf", opf_doctype}, {"Text/Chapter One.xhtml", plain_chapter}})},
        {"a type ending its line", book(plain_chapter, {{"mimetype", "application/epub+zip\n"}})},
    };
    for (const auto& c : cases) {
        // Catches std::exception and not just FormatError, so that whatever is thrown is reported
        // under the case's name and the other cases still run.
        try {
            const EpubDocument document(c.bytes);
            const std::vector<std::string> texts = plain_texts(document);
            EXPECT_NE(std::find(texts.begin(), texts.end(), "The first page."), texts.end())
                << c.name;
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

TEST(EpubArchiveName, HrefsAreResolvedAgainstThePackageFile) {
    using nllb::documents::archive_name;
    EXPECT_EQ(archive_name("OEBPS/content.opf", "text/ch1.xhtml"), "OEBPS/text/ch1.xhtml");
    // The href is taken from the package file's folder, so ".." removes OEBPS. %20 is decoded
    // because archive names hold the plain space, and the fragment is dropped because it names a
    // place inside the file.
    EXPECT_EQ(archive_name("OEBPS/content.opf", "../Text/a%20b.xhtml#top"), "Text/a b.xhtml");
    // "x" and ".." cancel out within the folder, which is allowed; the query is dropped like a
    // fragment.
    EXPECT_EQ(archive_name("OEBPS/content.opf", "./x/../ch.xhtml?v=1"), "OEBPS/ch.xhtml");
    EXPECT_EQ(archive_name("content.opf", "ch.xhtml"), "ch.xhtml");
    // An address with a scheme names nothing in the archive. That is an empty result and not an
    // error, unlike the two paths below.
    EXPECT_EQ(archive_name("OEBPS/content.opf", "https://example.org/a.xhtml"), std::nullopt);
    // The first ".." uses up OEBPS and the second would leave the archive, so it throws instead of
    // stopping at the root.
    EXPECT_THROW(archive_name("OEBPS/content.opf", "../../ch.xhtml"), FormatError);
    EXPECT_THROW(archive_name("OEBPS/content.opf", "/ch.xhtml"), FormatError);
}

}  // namespace
