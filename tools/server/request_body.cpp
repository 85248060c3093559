/*
 * Reads a request's body piece by piece into a copy of the request, counting each piece before it
 * is stored. A callback that returns false stops the reader, so the piece that crosses the limit
 * is not kept. What ended the reading is sorted out afterwards.
 */
#include "server/request_body.h"

#include <string>

#include "server/api_error.h"

namespace nllb::server {
namespace {

ApiError too_large(std::size_t limit) {
    return ApiError(413, "Request entity too large: the body may hold at most " +
                             std::to_string(limit) + " bytes");
}

}  // namespace

httplib::Request read_body(const httplib::Request& request, const httplib::ContentReader& content,
                           std::size_t limit) {
    httplib::Request read = request;
    std::size_t received = 0;
    bool over = false;
    const auto count = [&](std::size_t bytes) {
        received += bytes;
        over = received > limit;
        return !over;
    };
    bool complete = false;
    if (request.is_multipart_form_data()) {
        httplib::MultipartFormDataMap::iterator part = read.files.end();
        complete = content(
            [&](const httplib::MultipartFormData& header) {
                // A part named "file" with file name "a.srt" counts 256 + 4 + 5 = 265 bytes before
                // any content.
                if (!count(multipart_part_overhead + header.name.size() + header.filename.size()))
                    return false;
                part = read.files.emplace(header.name, header);
                return true;
            },
            [&](const char* data, std::size_t size) {
                if (!count(size) || part == read.files.end()) return false;
                part->second.content.append(data, size);
                return true;
            });
    } else {
        complete = content([&](const char* data, std::size_t size) {
            if (!count(size)) return false;
            read.body.append(data, size);
            return true;
        });
    }
    // Tested first: going over the limit also leaves complete false, which would turn the 413 into
    // a 400.
    if (over) throw too_large(limit);
    if (!complete) throw ApiError(400, "Invalid request: the body could not be read");
    if (request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        // Parsed only once whole, since a field may be split between two pieces.
        httplib::detail::parse_query_text(read.body, read.params);
        read.body.clear();
    }
    return read;
}

}  // namespace nllb::server
