// The formats' names and extensions: the table --format and file names are
// read against, apart from the readers (formats.cpp) so that a build without
// them still tells the formats apart.
#include "documents/formats.h"

#include <algorithm>
#include <cctype>

namespace nllb::documents {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for a negative value, which a
// byte of a UTF-8 name can be where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Every format: the name --format takes and the extensions that name it.
struct KnownFormat {
    Format format;
    std::string_view name;
    std::vector<std::string_view> extensions;
};
// Built on the first call and shared from then on. Its order is the order in which format_names
// and format_extensions list the formats.
const std::vector<KnownFormat>& known_formats() {
    static const std::vector<KnownFormat> formats = {
        {Format::text, "text", {".txt"}},  {Format::html, "html", {".html", ".htm"}},
        {Format::srt, "srt", {".srt"}},    {Format::vtt, "vtt", {".vtt"}},
        {Format::docx, "docx", {".docx"}}, {Format::odt, "odt", {".odt"}},
        {Format::odp, "odp", {".odp"}},    {Format::pptx, "pptx", {".pptx"}},
        {Format::epub, "epub", {".epub"}}, {Format::markdown, "markdown", {".md", ".markdown"}},
    };
    return formats;
}

// Formats no reader takes, named with what to do instead.
struct RefusedFormat {
    std::string_view extension;
    std::string_view advice;
};
// Extensions are written in lower case with their dot, because format_of_name compares them with a
// lowered one.
constexpr RefusedFormat refused_formats[] = {
    {".doc", "old Word (.doc) files are not supported: save the document as .docx or .odt"},
    {".docm",
     "macro-enabled Word (.docm) files are not supported: save the document as .docx or .odt"},
    {".ppt",
     "old PowerPoint (.ppt) files are not supported: save the presentation as .pptx or .odp"},
    {".pptm",
     "macro-enabled PowerPoint (.pptm) files are not supported: save the presentation as .pptx or "
     ".odp"},
    {".pdf",
     "PDF files are not supported: translate the document it was made from (.docx, .odt) instead"},
    {".xls",
     "Excel (.xls) spreadsheets are not supported: copy their text into a .docx, .odt or .txt "
     "file"},
};

}  // namespace

// Only the last extension counts, and only in the last path component: "Book.EPUB" gives
// Format::epub, while in "dir.v2/readme" the dot at 3 lies before the slash at 6, so there is
// none.
std::optional<Format> format_of_name(std::string_view name) {
    const std::size_t dot = name.find_last_of('.');
    const std::size_t slash = name.find_last_of('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::nullopt;
    const std::string extension = lower(name.substr(dot));
    for (const KnownFormat& known : known_formats()) {
        for (std::string_view known_extension : known.extensions)
            if (extension == known_extension) return known.format;
    }
    // Reached when no reader takes the extension. A refused one throws with its advice; one in
    // neither table is left to the caller as an empty result.
    for (const RefusedFormat& refused : refused_formats) {
        if (extension == refused.extension)
            throw FormatError(std::string(name) + ": " + std::string(refused.advice));
    }
    return std::nullopt;
}

// Unlike extensions, names are matched with their case: "html" is found, "HTML" is not.
std::optional<Format> format_named(std::string_view name) {
    for (const KnownFormat& known : known_formats())
        if (name == known.name) return known.format;
    return std::nullopt;
}

std::string format_names() {
    std::string names;
    for (const KnownFormat& known : known_formats()) {
        // Empty only before the first name, so no '|' leads or trails.
        if (!names.empty()) names += '|';
        names += known.name;
    }
    return names;
}

std::vector<std::string> format_extensions() {
    std::vector<std::string> extensions;
    // The table's views are copied into strings the caller owns.
    for (const KnownFormat& known : known_formats())
        extensions.insert(extensions.end(), known.extensions.begin(), known.extensions.end());
    return extensions;
}

}  // namespace nllb::documents
