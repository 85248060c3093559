#include "FMXNllb.h"

#include "file_queries.h"
#include "general_error.h"
#include "nllb.h"
#include "text_trim.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

TFMXTranslator::TFMXTranslator(QObject* AOwner)
    : QObject(AOwner),
      FSourceLang(QStringLiteral("eng_Latn")),
      FTargetLang(QStringLiteral("zho_Hans"))
{
}

TFMXTranslator::~TFMXTranslator()
{
    if (FActive)
        UnloadModel();
}

void TFMXTranslator::SetActive(bool AValue)
{
    if (AValue == FActive)
        return;
    if (AValue)
        LoadModel();
    else
        UnloadModel();
    FActive = AValue;
}

void TFMXTranslator::LoadModel()
{
    // The library is loaded first and stays loaded when a check below fails.
    nllb::LoadTranslatorLibrary();
    if (!DirectoryExists(FModel))
        throw TGeneralError(QStringLiteral("No model file specified"));
    if (!FileExists(FSpmModel))
        throw TGeneralError(QStringLiteral("No spm model file specified"));
    const QByteArray model = FModel.toUtf8();
    const QByteArray spm_model = FSpmModel.toUtf8();
    FTranslator = nllb::nllb_init(model.constData(), spm_model.constData());
    if (!FTranslator)
        throw TGeneralError(QStringLiteral("Failed to load translate model"));
}

void TFMXTranslator::UnloadModel()
{
    if (FTranslator) {
        // Another translator may have unloaded the shared library already; the
        // handle died with it and there is nothing left to release.
        if (nllb::nllb_uninit)
            nllb::nllb_uninit(FTranslator);
        FTranslator = nullptr;
    }
    nllb::UnloadTranslatorLibrary();
}

QString TFMXTranslator::Translate(const QString& AText)
{
    std::array<char, OutputBufferSize> output{};
    if (TrimText(FSourceLang).isEmpty())
        throw TGeneralError(QStringLiteral("No Source Lang specified"));
    if (TrimText(FTargetLang).isEmpty())
        throw TGeneralError(QStringLiteral("No Target Lang specified"));
    // Calling while inactive, or after another translator unloaded the shared
    // library, would call through a null pointer.
    if (!FTranslator || !nllb::nllb_translate)
        throw TGeneralError(QStringLiteral("The translator is not active"));
    // The codes go to the library as stored: only the checks above trim.
    const QByteArray text = AText.toUtf8();
    const QByteArray source_lang = FSourceLang.toUtf8();
    const QByteArray target_lang = FTargetLang.toUtf8();
    if (nllb::nllb_translate_with_options)
        return TranslateWhole(text, source_lang, target_lang);
    nllb::nllb_translate(FTranslator, text.constData(), source_lang.constData(),
                         target_lang.constData(), output.data(), OutputBufferSize);
    // The library leaves out the terminating zero when the answer fills the buffer.
    const auto length = static_cast<qsizetype>(strnlen(output.data(), output.size()));
    return QString::fromUtf8(output.data(), length);
}

// A fixed buffer silently cuts long translations, and short ones into scripts
// of 3-byte characters; the library reports the full length, so the buffer
// grows to it once when the first one was too small.
QString TFMXTranslator::TranslateWhole(const QByteArray& AText, const QByteArray& ASourceLang,
                                       const QByteArray& ATargetLang)
{
    const auto translate_into = [&](QByteArray& AOutput) {
        const std::int32_t length = nllb::nllb_translate_with_options(
            FTranslator, AText.constData(), ASourceLang.constData(), ATargetLang.constData(), nullptr,
            AOutput.data(), static_cast<std::int32_t>(AOutput.size()));
        if (length < 0)
            throw TGeneralError(QStringLiteral("Translation failed"));
        return length;
    };
    QByteArray output(InitialTranslationBufferSize, '\0');
    const std::int32_t length = translate_into(output);
    if (length >= output.size()) {
        if (length == std::numeric_limits<std::int32_t>::max())
            throw TGeneralError(QStringLiteral("Translation failed: the translation is too long"));
        // A second answer that still does not fit was cut: returning it would
        // pass a part off as the translation.
        output = QByteArray(length + 1, '\0');
        if (translate_into(output) >= output.size())
            throw TGeneralError(QStringLiteral("Translation failed"));
    }
    const auto used = static_cast<qsizetype>(strnlen(output.constData(), static_cast<size_t>(output.size())));
    return QString::fromUtf8(output.constData(), used);
}
