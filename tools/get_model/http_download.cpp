/*
 * Downloads a URL with libcurl into a ".part" file beside the destination and renames it once the
 * transfer has passed its checks. request() locks the part, takes its size as the offset to
 * continue from, and runs one transfer whose callbacks share a Transfer: on_header keeps the
 * Content-Range, on_body lets start_body judge the response at the first byte and then appends the
 * data. The callbacks record why they stop, and request() turns that record into a FetchError
 * after curl_easy_perform returns. Where the server cannot continue the part, download_file()
 * deletes it and makes one more request.
 */
#include "get_model/http_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "get_model/fetch_error.h"

namespace nllb::get_model {
namespace {

// A stalled connection is given up after this many seconds without a byte.
constexpr long stall_seconds = 60;
constexpr long connect_seconds = 30;

// Held as a static in request(), so libcurl is set up once before the first handle is made and
// cleaned up at program exit.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A part a failed request leaves empty is nothing to resume: it is removed
// while the lock is still held, so never while another run writes it.
struct EmptyPartRemover {
    const std::filesystem::path& part;
    int fd;
    bool armed = true;
    ~EmptyPartRemover() {
        // fstat asks the open descriptor for the size as it is at this moment, so a part cut to
        // zero after a refusal is removed as well.
        struct stat info {};
        if (armed && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) ::unlink(part.c_str());
    }
};

std::string system_message(int error) { return std::strerror(error); }

// Takes the whole text or nothing: "12x", an empty text and a number too large for 64 bits all
// give no value.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
struct ContentRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view value) {
    if (!value.starts_with("bytes ")) return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-'), slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = parse_number(value.substr(0, dash));
    if (!first) return std::nullopt;
    ContentRange range{*first, std::nullopt};
    const auto total = value.substr(slash + 1);
    if (total != "*") {
        range.total = parse_number(total);
        if (!range.total) return std::nullopt;
    }
    return range;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

// What one request has seen so far; the callbacks fill it.
struct Transfer {
    CURL* curl = nullptr;
    int fd = -1;
    std::uint64_t offset = 0;      // bytes of the part file the request continues
    std::uint64_t written = 0;     // bytes this request has written
    // Size of the whole file, resumed bytes included; empty while the server has not announced
    // one, in which case the size checks against it are skipped.
    std::optional<std::uint64_t> total;
    std::string content_range;     // of the last response's headers
    bool body_started = false;
    long refused_status = 0;       // a status whose body is not the file
    std::string refusal;           // why the body was not taken, when not a status
    int write_errno = 0;
    std::uint64_t max_bytes = 0;  // of the whole file
    tools::ProgressWriter* progress = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A new status line starts a new response (after a redirect or a 100).
    if (line.starts_with("HTTP/")) transfer.content_range.clear();
    constexpr std::string_view header_name = "content-range:";
    if (line.size() > header_name.size()) {
        // Header names are case-insensitive, and HTTP/2 sends them in lower case, so the name is
        // lowered before comparing.
        std::string name(line.substr(0, header_name.size()));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == header_name) transfer.content_range = std::string(trimmed(line.substr(header_name.size())));
    }
    return size * count;
}

std::string too_large(std::uint64_t max_bytes) {
    return "the file is larger than the " + std::to_string(max_bytes) + " bytes it may have";
}

// Decides, at the first byte of the body, whether it is the file and where it goes.
bool start_body(Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 206) {
        const auto range = parse_content_range(transfer.content_range);
        // Appending data from any other position would corrupt the part, so the first byte must be
        // exactly the offset: a part of 400 bytes needs a range that starts at 400.
        if (!range || range->first != transfer.offset) {
            transfer.refusal = "the server resumed at another place than asked (Content-Range: " +
                               transfer.content_range + ")";
            return false;
        }
        transfer.total = range->total;
        return true;
    }
    if (status != 200) {
        transfer.refused_status = status;
        return false;
    }
    if (!transfer.content_range.empty()) {
        transfer.refusal = "the server sent part of the file as if it were whole (Content-Range: " +
                           transfer.content_range + ")";
        return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // A 200 body is the whole file, so its length is the total; libcurl reports -1 when the length
    // is unknown, and total then stays empty.
    if (length >= 0) transfer.total = static_cast<std::uint64_t>(length);
    return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!transfer.body_started) {
        transfer.body_started = true;
        // CURL_WRITEFUNC_ERROR makes curl_easy_perform end with a write error; the actual reason
        // is in the Transfer.
        if (!start_body(transfer)) return CURL_WRITEFUNC_ERROR;
        if (transfer.total && *transfer.total > transfer.max_bytes) {
            transfer.refusal = "the server announced " + std::to_string(*transfer.total) +
                               " bytes: " + too_large(transfer.max_bytes);
            return CURL_WRITEFUNC_ERROR;
        }
        transfer.progress->update(transfer.offset, transfer.total.value_or(0));
    }
    if (transfer.refused_status != 0 || !transfer.refusal.empty() || transfer.write_errno != 0)
        return CURL_WRITEFUNC_ERROR;
    // Counts the bytes already on disk as well, and is tested before writing, so no chunk takes
    // the part past the cap.
    if (transfer.offset + transfer.written + bytes > transfer.max_bytes) {
        transfer.refusal = too_large(transfer.max_bytes);
        return CURL_WRITEFUNC_ERROR;
    }
    // More than announced would make a file of the wrong size.
    if (transfer.total && transfer.offset + transfer.written + bytes > *transfer.total) {
        transfer.refusal = "the server sent more than the " + std::to_string(*transfer.total) +
                           " bytes it announced";
        return CURL_WRITEFUNC_ERROR;
    }
    for (std::size_t done = 0; done < bytes;) {
        // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
        // from where it stopped. A return of 0 would loop forever and is reported as a full disk.
        const ssize_t n = ::write(transfer.fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            transfer.write_errno = n < 0 ? errno : ENOSPC;
            return CURL_WRITEFUNC_ERROR;
        }
        done += static_cast<std::size_t>(n);
    }
    transfer.written += bytes;
    transfer.progress->update(transfer.offset + transfer.written, transfer.total.value_or(0));
    return bytes;
}

std::string status_message(long status, const std::string& url) {
    if (status == 404) return "the server has no file at " + url + " (HTTP 404 Not Found)";
    if (status >= 500) return "the server failed to send " + url + " (HTTP " + std::to_string(status) + ")";
    return "the server refused " + url + " (HTTP " + std::to_string(status) + ")";
}

// StartOver is returned when a non-empty part cannot be continued; the caller then removes it
// before asking again.
enum class Outcome { Done, StartOver };

// One request for the rest of the part file.
Outcome request(const std::string& url, const std::filesystem::path& part,
                tools::ProgressWriter& progress, std::uint64_t max_bytes) {
    static const CurlGlobal global;
    // No O_TRUNC, so an earlier run's bytes stay, and O_APPEND puts each write after them without
    // a seek.
    FileDescriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw FetchError("cannot write " + part.string() + ": " + system_message(errno));
    // Two runs appending to one part would interleave their bytes.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw FetchError("another download is writing " + part.string() + "; wait for it to end");
    // Read after the lock is taken, so no other run that honours the lock can still be changing
    // the size that becomes the offset.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw FetchError("cannot read " + part.string() + ": " + system_message(errno));
    // Declared after fd and so destroyed before it, which means the part is unlinked before the
    // close gives up the lock.
    EmptyPartRemover remover{part, fd.get()};

    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw FetchError("cannot start a download (libcurl failed to initialize)");
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.fd = fd.get();
    transfer.offset = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    transfer.progress = &progress;
    transfer.max_bytes = max_bytes;
    char error_text[CURL_ERROR_SIZE] = {};

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves https for plain http.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https:") ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect_seconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // Asks for the rest: with 400 bytes on disk the request carries a range from byte 400 on.
    if (transfer.offset > 0)
        curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(transfer.offset));
    // libcurl refuses an announced size over the cap before any byte of the
    // body; the write callback checks what arrives without one.
    if (max_bytes >= transfer.offset)
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(max_bytes - transfer.offset));

    const CURLcode result = curl_easy_perform(handle);
    // Called before any of the throws that follow, so the progress line is ended before an error
    // message is shown.
    progress.finish();
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const std::uint64_t size = transfer.offset + transfer.written;

    // The recorded reasons come before the curl result, because a stop by on_body shows there
    // merely as a write error.
    if (transfer.write_errno != 0)
        throw FetchError("cannot write " + part.string() + ": " + system_message(transfer.write_errno));
    if (!transfer.refusal.empty()) {
        // What is on disk can no longer be trusted to continue.
        std::error_code ignored;
        // Cut to zero through the locked descriptor; the remover then deletes the empty file.
        // Removing by name is the fallback.
        if (::ftruncate(fd.get(), 0) != 0) std::filesystem::remove(part, ignored);
        throw FetchError("downloading " + url + " failed: " + transfer.refusal + "; run again to start over");
    }
    // The part already holds the whole file or more (416), or the server
    // answers a request for the rest with the whole file (libcurl refuses to
    // append that): the part is started over.
    if (transfer.offset > 0 && (status == 416 || result == CURLE_RANGE_ERROR)) return Outcome::StartOver;
    if (transfer.refused_status != 0) throw FetchError(status_message(transfer.refused_status, url));
    if (result == CURLE_FILESIZE_EXCEEDED) {
        std::error_code ignored;
        if (::ftruncate(fd.get(), 0) != 0) std::filesystem::remove(part, ignored);
        throw FetchError("downloading " + url + " failed: the server announced " +
                         too_large(max_bytes));
    }
    // A stalled transfer ends as a timeout too. Bytes received so far stay in the part for the
    // next run.
    if (result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT ||
        result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_OPERATION_TIMEDOUT) {
        throw FetchError("cannot reach the server for " + url + ": " +
                         (error_text[0] ? error_text : curl_easy_strerror(result)) +
                         " (is the network up?)");
    }
    if (result != CURLE_OK) {
        std::string message = "downloading " + url + " failed: " +
                              (error_text[0] ? error_text : curl_easy_strerror(result));
        if (transfer.total)
            message += " (" + std::to_string(size) + " of " + std::to_string(*transfer.total) + " bytes received)";
        if (size > 0) message += "; run again to resume";
        throw FetchError(message);
    }
    if (status != 200 && status != 206) {
        // An empty body never reached the write function's checks.
        throw FetchError(status_message(status, url));
    }
    // A part of 400 bytes that receives 600 must match an announced total of 1000. Without a total
    // there is nothing to compare.
    if (transfer.total && size != *transfer.total) {
        throw FetchError("downloading " + url + " failed: the server announced " + std::to_string(*transfer.total) +
                         " bytes but sent " + std::to_string(size) + "; run again to resume");
    }
    // An empty file is a valid result of a finished download, so the remover must not delete it
    // before the rename.
    remover.armed = false;
    // fsync comes first, so the data is on disk before the rename makes the file visible under its
    // final name. close can report a late write error too, and release() keeps the destructor from
    // closing twice.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
        throw FetchError("cannot write " + part.string() + ": " + system_message(errno));
    return Outcome::Done;
}

}  // namespace

std::filesystem::path partial_path(const std::filesystem::path& destination) {
    return destination.string() + ".part";
}

void download_file(const std::string& url, const std::filesystem::path& destination,
                   tools::ProgressWriter& progress, std::uint64_t max_bytes) {
    const auto part = partial_path(destination);
    if (request(url, part, progress, max_bytes) == Outcome::StartOver) {
        std::filesystem::remove(part);
        // A fresh part starts at offset 0, and StartOver needs an offset above 0, so this second
        // request either completes or throws.
        request(url, part, progress, max_bytes);
    }
    std::error_code error;
    // Replaces an existing destination in one step, so readers see the old file or the complete
    // new one.
    std::filesystem::rename(part, destination, error);
    if (error) throw FetchError("cannot rename " + part.string() + " to " + destination.string() + ": " + error.message());
}

}  // namespace nllb::get_model
