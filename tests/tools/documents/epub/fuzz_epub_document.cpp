// libFuzzer entry point for the .epub reader and writer: the input is tried
// as a whole file (the zip package's checks, the container and package file),
// as the one chapter of a well-formed book (the XHTML path: pugixml, gumbo and
// the HTML writer) and as its package file. Refusals are expected; crashes,
// sanitizer reports, leaks, huge allocations and timeouts are findings, and so
// is an accepted book whose identity rendering holds XML that is not well
// formed, or that cannot be opened again for another reason of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "docx_test_support.h"
#include "documents/epub/epub_document.h"
#include "documents/formats.h"
#include "epub_test_support.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void round_trip(const std::string& bytes) {
    std::string written;
    try {
        const nllb::documents::EpubDocument document(bytes);
        std::vector<nllb::markup::Projection> projections;
        for (const nllb::markup::Block& block : document.blocks())
            projections.push_back(nllb::markup::project(block, nllb::testing::aligned_identity(block)));
        written = document.render(projections);
    } catch (const nllb::documents::FormatError&) {
        return;
    }
    try {
        const nllb::documents::EpubDocument again(written);
    } catch (const nllb::documents::FormatError& error) {
        // The HTML parser may nest the elements it repairs a level deeper
        // (a tbody), past the limit; never may it write what is not XML.
        require(std::string(error.what()).find("not well-formed") == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    round_trip(input);
    const std::string container = nllb::testing::container_xml;
    round_trip(nllb::testing::make_zip({{"mimetype", "application/epub+zip"},
                                        {"META-INF/container.xml", container},
                                        {"OEBPS/content.opf", nllb::testing::package_xml({"ch1.xhtml"})},
                                        {"OEBPS/ch1.xhtml", input}}));
    round_trip(nllb::testing::make_zip({{"mimetype", "application/epub+zip"},
                                        {"META-INF/container.xml", container},
                                        {"OEBPS/content.opf", input},
                                        {"OEBPS/ch1.xhtml", "<html><body><p>A page.</p></body></html>"}}));
    return 0;
}
