/*
 * Builds the two missing-file messages by joining the download host and a file's path into one
 * address.
 */
#include "download_messages.h"

#include "model_files.h"

namespace {

QString DownloadAddress(std::string_view APath)
{
    // A view need not end in a null, so its size is passed too.
    return QString::fromStdString(nllb::model_files::download_host())
        + QString::fromUtf8(APath.data(), qsizetype(APath.size()));
}

} // namespace

QString MissingModelMessage()
{
    return QStringLiteral("no translate model exists, please download it from ")
        + DownloadAddress(nllb::model_files::model_archive_path)
        + QStringLiteral(" and extract the folder to current app folder");
}

QString MissingSpmModelMessage()
{
    return QStringLiteral("no sentence piece model exists, please download it from ")
        + DownloadAddress(nllb::model_files::spm_path);
}
