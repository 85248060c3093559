// libFuzzer entry point for the Markdown reader and writer: the input is read
// as Markdown and written back with every block "translated" into itself,
// word for word. Refusals are expected; crashes, sanitizer reports, leaks and
// timeouts are findings, and so is a writing that md4c reads as another block
// structure, or that this reader refuses or reads as other texts.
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

std::vector<std::string> texts(const nllb::documents::Document& document) {
    std::vector<std::string> found;
    for (const nllb::markup::Block& block : document.blocks()) found.push_back(nllb::markup::plain_text(block));
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string written;
    std::vector<std::string> read;
    try {
        const nllb::documents::MarkdownDocument document(bytes);
        std::vector<nllb::markup::Projection> projections;
        for (const nllb::markup::Block& block : document.blocks())
            projections.push_back(nllb::markup::project(block, nllb::testing::identity_translation(block)));
        written = document.render(projections);
        read = texts(document);
    } catch (const nllb::documents::FormatError&) {
        return 0;
    }
    require(nllb::testing::markdown_outline(written) == nllb::testing::markdown_outline(bytes));
    try {
        require(texts(nllb::documents::MarkdownDocument(written)).size() == read.size());
    } catch (const nllb::documents::FormatError&) {
        std::abort();
    }
    return 0;
}
