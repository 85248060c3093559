// The file formats the programs translate, told by name or by content, and
// opened as documents (documents/document.h).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document.h"

namespace nllb::documents {

enum class Format { text, html, srt, vtt, docx, odt, odp, pptx, epub, markdown };

// A file the programs cannot translate, or whose content is not what its name
// says; the message names the format and what to do.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The format a file name's extension names (case aside); nothing for an
// extension no format has. Throws FormatError for the formats refused with
// advice (.doc, .ppt, .pdf, macro-enabled files).
std::optional<Format> format_of_name(std::string_view name);

// "text", "html", "srt", "vtt", ...: the names --format takes. Nothing for another name.
std::optional<Format> format_named(std::string_view name);

// Every name format_named takes, joined by '|' ("text|html|...") for usage lines.
std::string format_names();

// The extensions format_of_name reads (".txt", ".html", ...), in table order.
std::vector<std::string> format_extensions();

// Opens bytes as a document of the format (not for Format::text, which the
// plain-text path translates line by line). Throws FormatError, or the
// format's own error for content it refuses.
std::unique_ptr<Document> open_document(Format format, std::string_view bytes);

}  // namespace nllb::documents
