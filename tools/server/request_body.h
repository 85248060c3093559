// A request's body read through the HTTP library's content reader, so that
// the cap counts the bytes the handler would hold whatever way they came: a
// Content-Length body, chunks (which carry no length to check first) or a
// form. The library's own reading caps only a declared length and takes
// URL-encoded forms up to 8 KiB, less than a LibreTranslate client may send.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace nllb::server {

// Bytes a multipart part counts for besides its content (its name, file name
// and headers), so that many empty parts cannot slip past the cap.
inline constexpr std::size_t multipart_part_overhead = 256;

// request with its body read: for a URL-encoded form its fields join the
// query string's in params, for a multipart form its parts fill files,
// otherwise body holds the bytes. Throws ApiError: 413 once more than limit
// bytes arrive (reading stops there; the connection must then close), 400
// when the body breaks off or its form is malformed.
httplib::Request read_body(const httplib::Request& request, const httplib::ContentReader& content,
                           std::size_t limit);

}  // namespace nllb::server
