// libFuzzer entry point for the Markdown reader and writer: the input is read
// as Markdown and written back twice, with every block "translated" into
// itself word for word, into its words in reverse order with no alignment
// (atoms then go to the ends), and into a text of Markdown's own characters. Refusals are expected; crashes, sanitizer reports, leaks and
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

nllb::markup::Translation reversed(const nllb::markup::Block& block) {
    const std::string text = nllb::markup::plain_text(block);
    nllb::markup::Translation translation;
    for (std::size_t end = text.size(); end > 0;) {
        const std::size_t space = text.rfind(' ', end - 1);
        const std::size_t begin = space == std::string::npos ? 0 : space + 1;
        if (end > begin) translation.text += (translation.text.empty() ? "" : " ") + text.substr(begin, end - begin);
        end = space == std::string::npos ? 0 : space;
    }
    return translation;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> writings;
    try {
        const nllb::documents::MarkdownDocument document(bytes);
        std::vector<nllb::markup::Projection> same, turned, marked;
        nllb::markup::Translation markup_characters;
        markup_characters.text = "1. - + = # > * _ ` [a](b) <p> &amp; | ~~ \\ !\n---\n    x";
        for (const nllb::markup::Block& block : document.blocks()) {
            same.push_back(nllb::markup::project(block, nllb::testing::identity_translation(block)));
            turned.push_back(nllb::markup::project(block, reversed(block)));
            marked.push_back(nllb::markup::project(block, markup_characters));
        }
        writings = {document.render(same), document.render(turned), document.render(marked)};
    } catch (const nllb::documents::FormatError&) {
        return 0;
    }
    const std::size_t start = nllb::documents::markdown_start(bytes);
    const std::string outline = nllb::testing::markdown_outline(std::string_view(bytes).substr(start));
    for (const std::string& written : writings) {
        require(written.substr(0, start) == bytes.substr(0, start));
        require(nllb::testing::markdown_outline(std::string_view(written).substr(start)) == outline);
        try {
            const nllb::documents::MarkdownDocument again(written);
        } catch (const nllb::documents::FormatError&) {
            std::abort();
        }
    }
    return 0;
}
