// libFuzzer entry point for the .pptx reader and writer: the input is tried
// as a whole file (the zip package's checks and libzip), as the XML of a
// slide and as the presentation's relationships in a well-formed package
// (pugixml, the paragraph reader and the slide order). Refusals are
// expected; crashes, sanitizer reports, leaks, huge allocations and timeouts
// are findings, and so is an accepted presentation whose identity rendering
// does not read back as the same blocks' texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "document_round_trip.h"
#include "documents/pptx/pptx_document.h"
#include "docx_test_support.h"

namespace {

void round_trip(const std::string& bytes) {
    nllb::testing::expect_identity_round_trip<nllb::documents::PptxDocument>(bytes);
}

const std::string presentation =
    R"(<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<p:sldIdLst><p:sldId id="256" r:id="rId1"/></p:sldIdLst></p:presentation>)";
const std::string slide_relationship =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" )"
    R"(Target="slides/slide1.xml"/></Relationships>)";
const std::string slide =
    R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)"
    R"(<a:p><a:r><a:rPr b="1"/><a:t>Hello</a:t></a:r><a:br/><a:r><a:t>world</a:t></a:r></a:p>)"
    R"(</p:txBody></p:sp></p:spTree></p:cSld></p:sld>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    round_trip(input);
    round_trip(nllb::testing::make_zip({{"ppt/presentation.xml", presentation},
                                        {"ppt/_rels/presentation.xml.rels", slide_relationship},
                                        {"ppt/slides/slide1.xml", input}}));
    round_trip(nllb::testing::make_zip({{"ppt/presentation.xml", presentation},
                                        {"ppt/_rels/presentation.xml.rels", input},
                                        {"ppt/slides/slide1.xml", slide}}));
    return 0;
}
