// The model directory and SentencePiece file the window opens by default, and
// the addresses they are downloaded from.
#pragma once

#include <string>
#include <string_view>

namespace nllb::model_files {

// The build setting NLLB_DOWNLOAD_HOST: scheme and host, no trailing slash.
std::string download_host();

// Paths on the download host.
inline constexpr std::string_view model_archive_path = "/CTranslate2/nllb/nllb-200_600M_int8_ct2.zip";
inline constexpr std::string_view spm_path = "/CTranslate2/nllb/flores200_sacrebleu_tokenizer_spm.model";

// Names in the folder the window is started from: the model directory (the
// archive's folder that holds model.bin) and the SentencePiece file.
inline constexpr std::string_view model_directory_name = "nllb-200-distilled-600M-int8";
inline constexpr std::string_view spm_file_name = "flores200_sacrebleu_tokenizer_spm.model";

}  // namespace nllb::model_files
