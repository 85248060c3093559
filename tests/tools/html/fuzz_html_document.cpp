// libFuzzer entry point: the input is taken as the HTML of a request. Refusals
// are expected; crashes, sanitizer reports, leaks, huge allocations and
// timeouts are findings, and so is an accepted document whose writing turns
// text into markup or markup into text (the bytes of all text, white space
// aside, must come back the same), or that nests deeper than the scan said it
// could. Elements are not compared: HTML's own serialization does not bring
// every tree back (a form inside a form, a p inside SVG, formatting elements
// the parser reopens).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "html/html_document.h"
#include "html/html_shape.h"
#include "html_outline.h"
#include "identity_translation.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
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
    require(before.text_bytes == after.text_bytes);
    const std::size_t bound = nllb::html::html_shape_bound(html, {1u << 30, 1u << 30}).depth;
    require(2 * bound >= before.depth);
    return 0;
}
