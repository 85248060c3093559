// LibreTranslate's file API: POST /translate_file takes a document (multipart
// field "file"), translates it through the formats of documents/formats.h in
// the model's shared batches, and answers the URL of the translation;
// GET /download_file/<name> sends it back as an attachment named
// "<name>_<target>.<ext>". The translations wait in TranslatedFiles: the
// process's own FileStore or the replicas' shared one.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/file_store.h"
#include "server/translation_scheduler.h"

namespace nllb::server {

// What the file API borrows from the server, so that a file passes the same
// checks and shares the same batches as a text.
struct FileTranslationServices {
    // Key and rate limit; throws ApiError.
    std::function<void(const httplib::Request&, const nlohmann::json& fields)> check_access;
    // Throws ApiError (400) past the character limit.
    std::function<void(const std::vector<std::string>& texts)> check_char_limit;
    // The FLORES-200 code of a client's language code, when the model has it.
    std::function<std::optional<std::string>(const std::string& code)> model_language;
    // The FLORES-200 code of the language a text is in.
    std::function<std::string(std::string_view text)> detect;
    // The scheduler, for the client of the request; throws nllb::Error, and
    // the scheduler's own refusals (SchedulerBusy, RequestAbandoned).
    std::function<std::vector<TextResult>(const httplib::Request& client, TranslationRequest)> translate;
    // Whether a Host header names this server (the URL answered is built on it).
    std::function<bool(std::string_view host)> host_allowed;
};

class FileTranslation {
public:
    FileTranslation(FileTranslationServices services, std::size_t file_limit_bytes,
                    std::unique_ptr<TranslatedFiles> store);

    // POST /translate_file. Throws ApiError for a refused request.
    void translate(const httplib::Request& request, httplib::Response& response) const;
    // GET /download_file/<name>. Throws ApiError (404) for a name the store does not have.
    void download(std::string_view name, httplib::Response& response) const;

    const TranslatedFiles& store() const { return *store_; }

    // The extensions of the files it translates, each with its dot (".srt"),
    // as LibreTranslate's /frontend/settings lists them.
    static std::vector<std::string> supported_formats();

private:
    FileTranslationServices services_;
    std::size_t file_limit_bytes_;
    std::unique_ptr<TranslatedFiles> store_;
};

}  // namespace nllb::server
