// Puts the model directory and the SentencePiece file where the window looks
// for them, downloading and unpacking what is missing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "get_model/zip_extraction.h"

namespace nllb::get_model {

inline constexpr std::string_view licence_notice =
    "The NLLB-200 weights are published under a non-commercial licence (CC-BY-NC-4.0).";

struct FetchSettings {
    std::filesystem::path dir;  // the folder the window is started from
    std::string host;           // scheme and host the paths of model_files.h are joined to
    std::uint64_t max_content_bytes = max_archive_content_bytes;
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
