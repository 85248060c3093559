// Reads HTML on standard input and writes it back as the HTML document writes
// it with every block translated into itself, for the browser test
// (html_writer_browser_test.mjs), which compares the two in Chromium.
#include <iostream>
#include <iterator>
#include <string>

#include "html/html_document.h"
#include "identity_translation.h"

int main() {
    const std::string html{std::istreambuf_iterator<char>(std::cin), {}};
    try {
        const nllb::html::HtmlDocument document(html);
        std::cout << nllb::testing::render_identity(document);
    } catch (const nllb::html::HtmlError& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
