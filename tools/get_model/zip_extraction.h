// Unpacks a model archive with libzip, refusing anything that could write
// outside the target folder or fill the disk.
#pragma once

#include <cstdint>
#include <filesystem>

namespace nllb::get_model {

// Far above any NLLB-200 model in int8 (the 600M one unpacks to about 0.6 GB)
// and below what a zip bomb claims.
inline constexpr std::uint64_t max_archive_content_bytes = std::uint64_t{3} << 30;

// Checks every entry of archive, then writes them under into, an empty folder
// that exists. Refused, with ArchiveError before anything is written: absolute
// names, ".." components, backslashes, symbolic links and other special files,
// encrypted entries, more than 10000 entries, and declared sizes that add up
// to more than max_content_bytes. Refused while writing: an entry whose checksum or length
// differs from what the archive declares. Other failures (a full disk) are
// FetchError. On failure into may hold some entries; the caller removes it.
void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& into,
                     std::uint64_t max_content_bytes = max_archive_content_bytes);

}  // namespace nllb::get_model
