#include "download_messages.h"

namespace {
const QString DownloadHost = QStringLiteral(NLLB_DOWNLOAD_HOST);
}

QString MissingModelMessage()
{
    return QStringLiteral("no translate model exists, please download it from ") + DownloadHost
        + QStringLiteral("/CTranslate2/nllb/nllb-200_600M_int8_ct2.zip")
        + QStringLiteral(" and extract the folder to current app folder");
}

QString MissingSpmModelMessage()
{
    return QStringLiteral("no sentence piece model exists, please download it from ") + DownloadHost
        + QStringLiteral("/CTranslate2/nllb/flores200_sacrebleu_tokenizer_spm.model");
}
