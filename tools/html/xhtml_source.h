// An XHTML file (an e-book's chapter) made ready for the HTML parser: checked
// as XML, and changed only where an HTML parser would read the same markup
// differently from an XML one, so that what the HTML writer writes back from
// it is well-formed XML with the same elements.
#pragma once

#include <string>
#include <string_view>

namespace nllb::html {

struct XhtmlSource {
    // The byte-order mark and XML declaration the file starts with (the HTML
    // parser would read the declaration as a comment), written back first.
    std::string declaration;
    // The rest, for the HTML parser: an empty element written "<x/>" is
    // written "<x></x>" (HTML would leave it open around what follows, unless
    // it is void), the end tag of an empty void element ("<br></br>", which
    // HTML reads as two breaks) is dropped, and a CDATA section outside
    // script and style becomes escaped text (HTML would read it as a comment).
    std::string html;
};

// Throws HtmlError when the text is not well-formed XML, declares entities in
// its DOCTYPE, nests elements deeper than max_html_depth, holds too many
// tags, puts content in a void element or holds a plaintext element (after
// which HTML reads everything as text).
XhtmlSource xhtml_for_html_parser(std::string_view xhtml);

}  // namespace nllb::html
