// libFuzzer entry point for the Markdown reader and writer: the input is read
// as Markdown and written back with every block "translated" into itself,
// word for word. Refusals are expected; crashes, sanitizer reports, leaks and
// timeouts are findings, and so is a writing that md4c reads as another block
// structure, or that this reader refuses. (Its blocks may differ: the HTML
// path repairs HTML blocks, after which they read otherwise.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "documents/formats.h"
#include "documents/markdown/markdown_document.h"
#include "html/identity_translation.h"
#include "markdown_outline.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string written;
    try {
        const nllb::documents::MarkdownDocument document(bytes);
        std::vector<nllb::markup::Projection> projections;
        for (const nllb::markup::Block& block : document.blocks())
            projections.push_back(nllb::markup::project(block, nllb::testing::identity_translation(block)));
        written = document.render(projections);
    } catch (const nllb::documents::FormatError&) {
        return 0;
    }
    const std::size_t start = nllb::documents::markdown_start(bytes);
    require(written.substr(0, start) == bytes.substr(0, start));
    require(nllb::testing::markdown_outline(std::string_view(written).substr(start)) ==
            nllb::testing::markdown_outline(std::string_view(bytes).substr(start)));
    try {
        const nllb::documents::MarkdownDocument again(written);
    } catch (const nllb::documents::FormatError&) {
        std::abort();
    }
    return 0;
}
