// libFuzzer entry point: the input is taken as the HTML of a request. Refusals
// are expected; crashes, sanitizer reports, leaks, huge allocations and
// timeouts are findings, and so is an accepted document whose writing turns
// text into markup or markup into text (the bytes of all text, white space
// aside, must come back the same), makes an element of a kind the source did
// not (text or an attribute value turned into markup), lets a browser running
// scripts end a noscript early where the source did not, is not read back as
// the tree it was written from (writing it again moves elements), or that nests
// deeper than the scan said it could. The source's elements are not compared
// with the writing's: the writer writes what HTML's tags cannot bring back
// (a form inside a form, an HTML element inside SVG or in a MathML text
// element) without its tags, and formatting elements the parser reopened
// come back as it made them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/html_document.h"
#include "html/html_shape.h"
#include "html_outline.h"
#include "identity_translation.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Whether every byte sequence is well-formed UTF-8. The parser and the writer
// each replace an ill-formed run with U+FFFD, but not always with as many of
// them, so text bytes are compared only for well-formed input.
bool is_well_formed_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t size = lead < 0x80                   ? 1
                                 : lead >= 0xC2 && lead < 0xE0 ? 2
                                 : lead >= 0xE0 && lead < 0xF0 ? 3
                                 : lead >= 0xF0 && lead < 0xF5 ? 4
                                                               : 0;
        if (size == 0 || at + size > text.size()) return false;
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        const auto second = static_cast<unsigned char>(size > 1 ? text[at + 1] : 0x80);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return false;
        for (std::size_t i = 1; i < size; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        at += size;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);
    std::string written;
    try {
        const nllb::html::HtmlDocument document(html);
        written = nllb::testing::render_identity(document);
    } catch (const nllb::html::HtmlError&) {
        return 0;
    }
    const nllb::testing::HtmlOutline before = nllb::testing::html_outline(html);
    const nllb::testing::HtmlOutline after = nllb::testing::html_outline(written);
    require(!is_well_formed_utf8(html) || before.text_bytes == after.text_bytes);
    require(nllb::testing::makes_only_kinds_of(after, before));
    require(!nllb::testing::noscript_ends_early(written) ||
            nllb::testing::noscript_ends_early(html));
    try {
        const nllb::html::HtmlDocument again(written);
        // Read back, the writing is the tree it was written from: written
        // again, its elements stand where they stood (but those styling
        // words, which the translation places anew).
        const std::string rewritten = nllb::testing::render_identity(again);
        require(nllb::testing::html_outline(rewritten).unstyled_lines == after.unstyled_lines);
    } catch (const nllb::html::HtmlError&) {
        std::abort();  // the writing must be as acceptable as its source
    }
    const std::size_t bound = nllb::html::html_shape_bound(html, {1u << 30, 1u << 30}).depth;
    require(2 * bound >= before.depth);
    return 0;
}
