// Puts the model directory and the SentencePiece file where the window looks
// for them, downloading and unpacking what is missing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "format/text_file.h"
#include "get_model/zip_extraction.h"

namespace nllb::get_model {

inline constexpr std::string_view licence_notice =
    "The NLLB-200 weights are published under a non-commercial licence (CC-BY-NC-4.0).";

// The largest archive downloaded: its content's bound, and room for the
// headers and directory of an archive whose content is at that bound.
inline constexpr std::uint64_t max_archive_bytes =
    max_archive_content_bytes + (std::uint64_t{64} << 20);

struct FetchSettings {
    std::filesystem::path dir;  // the folder the window is started from
    std::string host;           // scheme and host the paths of model_files.h are joined to
    std::uint64_t max_content_bytes = max_archive_content_bytes;
    std::uint64_t max_archive_bytes = get_model::max_archive_bytes;
    // The library reads no larger SentencePiece file.
    std::uint64_t max_spm_bytes = max_text_file_bytes;
};

// Leaves dir/<model directory> and dir/<SentencePiece file> (the names of
// model_files.h) in place; what is already there is not fetched again. Messages
// and progress go to messages (a bar when is_terminal). The model directory
// appears only whole: the archive is unpacked into a folder beside it that is
// renamed into place once every entry is verified, and the archive is removed
// after that. Throws FetchError, leaving what was in place untouched.
void fetch_model(const FetchSettings& settings, std::FILE* messages, bool is_terminal);

// Moves the folder of the unpacked archive that holds model.bin (whatever the
// archive calls it) to target, which must not exist. Throws FetchError.
void install_model(const std::filesystem::path& archive, const std::filesystem::path& target,
                   std::uint64_t max_content_bytes = max_archive_content_bytes);

}  // namespace nllb::get_model
