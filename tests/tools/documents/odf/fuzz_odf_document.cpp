// libFuzzer entry point for the OpenDocument reader and writer: the input is
// tried as a whole file (the zip package's checks and libzip) and as the XML
// of content.xml and of styles.xml in a well-formed package (pugixml and the
// paragraph reader). Refusals are expected; crashes, sanitizer reports,
// leaks, huge allocations and timeouts are findings, and so is an accepted
// document whose identity rendering does not read back as the same blocks'
// texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "document_round_trip.h"
#include "documents/odf/odf_document.h"
#include "docx_test_support.h"

namespace {

void round_trip(const std::string& bytes) {
    nllb::testing::expect_identity_round_trip<nllb::documents::OdfDocument>(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string mimetype = "application/vnd.oasis.opendocument.text";
    round_trip(input);
    round_trip(nllb::testing::make_zip({{"mimetype", mimetype}, {"content.xml", input}}));
    round_trip(nllb::testing::make_zip({{"mimetype", mimetype},
                                        {"content.xml", "<office:document-content/>"},
                                        {"styles.xml", input}}));
    return 0;
}
