#include "documents/formats.h"

#include <algorithm>
#include <cctype>

#include "documents/docx/docx_document.h"
#include "documents/html_file.h"
#include "documents/subtitles.h"

namespace nllb::documents {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Formats no reader takes, named with what to do instead.
struct RefusedFormat {
    std::string_view extension;
    std::string_view advice;
};
constexpr RefusedFormat refused_formats[] = {
    {".doc", "old Word (.doc) files are not supported: save the document as .docx or .odt"},
    {".docm", "macro-enabled Word (.docm) files are not supported: save the document as .docx or .odt"},
    {".ppt", "old PowerPoint (.ppt) files are not supported: save the presentation as .pptx or .odp"},
    {".pptm", "macro-enabled PowerPoint (.pptm) files are not supported: save the presentation as .pptx or .odp"},
    {".pdf", "PDF files are not supported: translate the document it was made from (.docx, .odt) instead"},
    {".xls", "Excel (.xls) spreadsheets are not supported: copy their text into a .docx, .odt or .txt file"},
};

}  // namespace

std::optional<Format> format_of_name(std::string_view name) {
    const std::size_t dot = name.find_last_of('.');
    const std::size_t slash = name.find_last_of('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
    const std::string extension = lower(name.substr(dot));
    if (extension == ".html" || extension == ".htm") return Format::html;
    if (extension == ".txt") return Format::text;
    if (extension == ".docx") return Format::docx;
    for (const RefusedFormat& refused : refused_formats) {
        if (extension == refused.extension)
            throw FormatError(std::string(name) + ": " + std::string(refused.advice));
    }
    if (extension == ".srt") return Format::srt;
    if (extension == ".vtt") return Format::vtt;
    return std::nullopt;
}

std::optional<Format> format_named(std::string_view name) {
    if (name == "text") return Format::text;
    if (name == "html") return Format::html;
    if (name == "docx") return Format::docx;
    if (name == "srt") return Format::srt;
    if (name == "vtt") return Format::vtt;
    return std::nullopt;
}

std::unique_ptr<Document> open_document(Format format, std::string_view bytes) {
    switch (format) {
    case Format::html:
        return std::make_unique<HtmlFile>(bytes);
    case Format::srt:
        return std::make_unique<Subtitles>(Subtitles::Kind::srt, bytes);
    case Format::vtt:
        return std::make_unique<Subtitles>(Subtitles::Kind::vtt, bytes);
    case Format::docx:
        return std::make_unique<DocxDocument>(bytes);
    case Format::text:
        break;
    }
    throw FormatError("plain text is translated line by line, not as a document");
}

}  // namespace nllb::documents
