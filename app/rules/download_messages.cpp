/*
 * Composes the UTF-16 texts for a missing model folder or sentence piece file, each with its
 * download address.
 */
#include "download_messages.h"

#include "model_files.h"
#include "text_encoding.h"

namespace {

std::u16string DownloadAddress(std::string_view APath) {
    // Both parts are converted first, since UTF-8 and UTF-16 strings cannot be concatenated.
    return FromUtf8(nllb::model_files::download_host()) + FromUtf8(APath);
}

}  // namespace

std::u16string MissingModelMessage() {
    return u"no translate model exists, please download it from " +
           DownloadAddress(nllb::model_files::model_archive_path) +
           u" and extract the folder to current app folder";
}

std::u16string MissingSpmModelMessage() {
    return u"no sentence piece model exists, please download it from " +
           DownloadAddress(nllb::model_files::spm_path);
}
