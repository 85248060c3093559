/*
 * Turns an uploaded document into a translated one and answers with the address to download it
 * from. translate checks access, size, languages and format before any translation work, then
 * either sends plain text whole or takes a document apart into blocks, translates their texts and
 * renders the result back into the same format. The outcome goes into the store under a name built
 * from filtered parts, and download later serves it by that name. Failures the client should hear
 * about leave as ApiError with an HTTP status.
 */
#include "server/file_translation.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "documents/formats.h"
#include "error.h"
#include "server/api_error.h"

namespace nllb::server {
namespace {

// The document's text the source language is detected from.
constexpr std::size_t kDetectionCharacters = 4096;

// The part of a client's file name (or language code) that goes into the
// download's name, its URL and its Content-Disposition header: ASCII letters,
// digits, '-', '_' and inner dots; anything else becomes '_'.
std::string safe_name_part(std::string_view text, std::size_t most) {
    // Works byte by byte, so a character of several bytes gives several underscores, and the cut
    // at most bytes comes before leading dots are dropped. In UTF-8, "..my é.v2" becomes
    // "my___.v2": one underscore for the space and two for the letter. The result may be empty.
    std::string out;
    for (const char c : text.substr(0, most)) {
        const auto u = static_cast<unsigned char>(c);
        out += std::isalnum(u) || c == '-' || c == '_' || c == '.' ? c : '_';
    }
    while (!out.empty() && out.front() == '.') out.erase(0, 1);
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 are where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Expects the extension in lowercase and without its dot; any other falls through to plain binary
// data.
std::string content_type(std::string_view extension) {
    if (extension == "html" || extension == "htm") return "text/html; charset=utf-8";
    if (extension == "txt") return "text/plain; charset=utf-8";
    if (extension == "vtt") return "text/vtt; charset=utf-8";
    if (extension == "srt") return "application/x-subrip";
    if (extension == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    return "application/octet-stream";
}

// The first characters of the texts, joined by line breaks.
std::string detection_sample(const std::vector<std::string>& texts) {
    std::string sample;
    std::size_t characters = 0;
    for (const std::string& text : texts) {
        for (const char c : text) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The sample
            // therefore ends just before the first byte of character 4097 and never cuts a
            // character in half.
            const bool starts_character = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            if (starts_character && characters++ == kDetectionCharacters) return sample;
            sample += c;
        }
        // The line break after each text counts as a character too, so many short texts cannot
        // make the sample exceed the limit.
        if (characters++ == kDetectionCharacters) return sample;
        sample += '\n';
    }
    return sample;
}

// A field may come as an ordinary parameter or as a part of a multipart form; the parameter wins
// when both are there, and a field in neither place reads as empty.
std::string field(const httplib::Request& request, const char* name) {
    if (request.has_param(name)) return request.get_param_value(name);
    if (request.has_file(name)) return request.get_file_value(name).content;
    return {};
}

}  // namespace

FileTranslation::FileTranslation(FileTranslationServices services, std::size_t file_limit_bytes,
                                 std::unique_ptr<TranslatedFiles> store)
    : services_(std::move(services)),
      file_limit_bytes_(file_limit_bytes),
      store_(std::move(store)) {}

std::vector<std::string> FileTranslation::supported_formats() {
    return documents::format_extensions();
}

void FileTranslation::translate(const httplib::Request& request, httplib::Response& response) const {
    nlohmann::json fields = nlohmann::json::object();
    for (const char* name : {"api_key", "source", "target"}) fields[name] = field(request, name);
    // Comes before anything else about the request is examined, so a caller who is refused learns
    // nothing of what else is wrong with it.
    services_.check_access(request, fields);
    if (!request.has_file("file")) throw ApiError(400, "Invalid request: missing file parameter");
    const httplib::MultipartFormData& file = request.get_file_value("file");
    if (file.content.size() > file_limit_bytes_)
        throw ApiError(413, "Request entity too large: a file may have at most " +
                                std::to_string(file_limit_bytes_) + " bytes");
    const std::string source_code = field(request, "source");
    const std::string target_code = field(request, "target");
    if (source_code.empty()) throw ApiError(400, "Invalid request: missing source parameter");
    if (target_code.empty()) throw ApiError(400, "Invalid request: missing target parameter");

    const std::string_view name = file.filename;
    // find_last_of gives npos when there is no separator, and npos + 1 wraps to 0. Both slashes
    // count, so a Windows path is cut as well.
    const std::size_t base = name.find_last_of("/\\") + 1;  // 0 when there is no folder
    const std::size_t dot = name.find_last_of('.');
    // A dot in a folder name is not an extension: in "v1.2/readme" the last dot is at 2 but the
    // base name starts at 5, so the name is refused.
    if (dot == std::string_view::npos || dot < base)
        throw ApiError(400, "Invalid request: the file name has no extension to tell its format");
    const std::string extension = lower(name.substr(dot + 1));
    std::optional<documents::Format> format;
    try {
        format = documents::format_of_name(name);
    } catch (const documents::FormatError& error) {
        throw ApiError(400, std::string("Invalid request: ") + error.what());
    }
    if (!format) {
        std::string supported;
        for (const std::string& known : supported_formats()) supported += (supported.empty() ? "" : ", ") + known;
        throw ApiError(400, "Invalid request: ." + safe_name_part(extension, 20) +
                                " files are not supported (supported: " + supported + ")");
    }
    const auto target = services_.model_language(target_code);
    if (!target) throw ApiError(400, target_code + " is not supported");
    // Stays empty for "auto" until the text has been extracted; both branches below then fill it
    // by detection, after the character limit has been checked.
    std::optional<std::string> source;
    if (source_code != "auto") {
        source = services_.model_language(source_code);
        if (!source) throw ApiError(400, source_code + " is not supported");
    }

    std::string translated;
    try {
        if (*format == documents::Format::text) {
            services_.check_char_limit({file.content});
            if (!source) source = services_.detect(detection_sample({file.content}));
            // Plain text goes as a single item, so the answer is the first hypothesis of the first
            // result.
            translated = services_.translate(request, {{file.content}, *source, *target, 1, false}).at(0).hypotheses.front();
        } else {
            std::unique_ptr<documents::Document> document;
            try {
                document = documents::open_document(*format, file.content);
            } catch (const std::exception& error) {
                // What open_document throws is taken as a fault of the uploaded file, hence a 400
                // and not the 500 below. The client's file name is filtered before it is repeated
                // in the message.
                throw ApiError(400, "Invalid request: " + safe_name_part(name.substr(base), 100) + ": " + error.what());
            }
            const auto& blocks = document->blocks();
            std::vector<std::string> texts;
            texts.reserve(blocks.size());
            // Texts are collected in block order, since results are matched to blocks by index
            // when rendering.
            for (const markup::Block& block : blocks) texts.push_back(markup::plain_text(block));
            services_.check_char_limit(texts);
            if (!source) source = services_.detect(detection_sample(texts));
            std::vector<TextResult> results;
            // texts is moved from here, so the limit check and the detection have to come first. A
            // document without any text skips the call and leaves results empty.
            if (!texts.empty()) results = services_.translate(request, {std::move(texts), *source, *target, 1, true});
            // Each block's alignment is let go of once projected.
            translated = document->render(markup::project_blocks(blocks, [&](std::size_t b) {
                                              // A block with no result, or with no alignment in
                                              // it, gets an empty Translation, so the index is
                                              // never out of range.
                                              if (b >= results.size() || results[b].aligned.empty())
                                                  return markup::Translation{};
                                              return std::move(results[b].aligned.front());
                                          }).projections);
        }
    } catch (const Error& error) {
        throw ApiError(500, std::string("Cannot translate file: ") + error.what());
    }

    // The download address is built from this header, so a host that is not allowed is refused
    // before the file is stored, and no file is left behind that nobody was told of.
    const std::string host = request.get_header_value("Host");
    if (host.empty() || !services_.host_allowed(host))
        throw ApiError(400, "Invalid request: the Host header names no host this server answers to "
                            "(localhost, its own address, --allowed-hosts), so no download address can be made");
    // Only the base name without its extension is kept. A file called ".docx" has an empty stem
    // and, for target "fr", is offered as "file_fr.docx".
    std::string stem = safe_name_part(name.substr(base, dot - base), 100);
    if (stem.empty()) stem = "file";
    std::string public_name;
    try {
        public_name = store_->put(
            stem + "_" + safe_name_part(target_code, 20) + "." + safe_name_part(extension, 20),
            translated);
    } catch (const StoreRefusal& refusal) {
        // No retry time means the file is larger than the whole store, so trying again cannot
        // help: 413. Otherwise room will come, and the client gets 503 with the seconds to wait.
        if (!refusal.retry_after()) throw ApiError(413, std::string("Request entity too large: ") + refusal.what());
        response.set_header("Retry-After", std::to_string(refusal.retry_after()->count()));
        throw ApiError(503, std::string("Service unavailable: ") + refusal.what());
    }
    // Only the exact value "https" changes the scheme; a missing header or any other value gives
    // http.
    const std::string scheme = request.get_header_value("X-Forwarded-Proto") == "https" ? "https" : "http";
    // With the replace handler, invalid UTF-8 in a string is substituted instead of making dump
    // throw.
    response.set_content(nlohmann::json{{"translatedFileUrl", scheme + "://" + host + "/download_file/" + public_name}}
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
}

// An unknown name, an expired file and one already deleted all look the same to the store's
// caller, and all give 404.
void FileTranslation::download(std::string_view name, httplib::Response& response) const {
    auto found = store_->get(name);
    if (!found) throw ApiError(404, "Not found: no translated file has this name, or it has been deleted");
    const std::size_t dot = found->download_name.find_last_of('.');
    // Names stored by translate consist of letters, digits, '-', '_' and dots, so there is no
    // quote to escape here.
    response.set_header("Content-Disposition", "attachment; filename=\"" + found->download_name + "\"");
    response.set_header("Cache-Control", "no-store");
    // The type follows from the stored name's extension. Without a dot, npos + 1 is 0 and the
    // whole name would be looked up.
    response.set_content(std::move(found->bytes), content_type(found->download_name.substr(dot + 1)));
}

}  // namespace nllb::server
