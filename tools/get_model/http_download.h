// Downloads one file over HTTP(S) with libcurl, resumable and size-checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "progress/progress_writer.h"

namespace nllb::get_model {

// Downloads url to destination. The bytes go first to destination + ".part",
// which a later call continues from (an HTTP range request) when a transfer was
// cut; the file is renamed to destination only once it has every byte the
// server announced. Certificates are checked for https. Throws FetchError with
// the reason: the server's status (404, 500, ...), an unreachable host, a cut
// or short transfer, a size other than the announced one, a file larger than
// max_bytes, or a failed write (a full disk).
// A file of more than max_bytes is refused as soon as the server announces
// it, or while it arrives when the server announces no size, so that a hostile
// host cannot fill the disk.
void download_file(const std::string& url, const std::filesystem::path& destination,
                   tools::ProgressWriter& progress, std::uint64_t max_bytes);

// The file name that holds a download of destination until it is complete.
std::filesystem::path partial_path(const std::filesystem::path& destination);

}  // namespace nllb::get_model
