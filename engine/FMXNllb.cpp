#include "FMXNllb.h"

#include "file_queries.h"
#include "general_error.h"
#include "nllb.h"
#include "text_encoding.h"
#include "text_trim.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

TFMXTranslator::TFMXTranslator() : FSourceLang(u"eng_Latn"), FTargetLang(u"zho_Hans") {}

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
    if (!DirectoryExists(FModel)) throw TGeneralError(u"No model file specified");
    if (!FileExists(FSpmModel)) throw TGeneralError(u"No spm model file specified");
    const std::string model = ToUtf8(FModel);
    const std::string spm_model = ToUtf8(FSpmModel);
    FTranslator = nllb::nllb_init(model.c_str(), spm_model.c_str());
    if (!FTranslator) throw TGeneralError(u"Failed to load translate model");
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

std::u16string TFMXTranslator::Translate(const std::u16string& AText) {
    std::array<char, OutputBufferSize> output{};
    if (TrimText(FSourceLang).empty()) throw TGeneralError(u"No Source Lang specified");
    if (TrimText(FTargetLang).empty()) throw TGeneralError(u"No Target Lang specified");
    // Calling while inactive, or after another translator unloaded the shared
    // library, would call through a null pointer.
    if (!FTranslator || !nllb::nllb_translate) throw TGeneralError(u"The translator is not active");
    // The codes go to the library as stored: only the checks above trim.
    const std::string text = ToUtf8(AText);
    const std::string source_lang = ToUtf8(FSourceLang);
    const std::string target_lang = ToUtf8(FTargetLang);
    if (nllb::nllb_translate_with_options)
        return TranslateWhole(text, source_lang, target_lang);
    nllb::nllb_translate(FTranslator, text.c_str(), source_lang.c_str(), target_lang.c_str(),
                         output.data(), OutputBufferSize);
    // The library leaves out the terminating zero when the answer fills the buffer.
    return FromUtf8(std::string_view(output.data(), strnlen(output.data(), output.size())));
}

// A fixed buffer silently cuts long translations, and short ones into scripts
// of 3-byte characters; the library reports the full length, so the buffer
// grows to it once when the first one was too small.
std::u16string TFMXTranslator::TranslateWhole(const std::string& AText,
                                              const std::string& ASourceLang,
                                              const std::string& ATargetLang) {
    const auto translate_into = [&](std::string& AOutput) {
        const std::int32_t length = nllb::nllb_translate_with_options(
            FTranslator, AText.c_str(), ASourceLang.c_str(), ATargetLang.c_str(), nullptr,
            AOutput.data(), static_cast<std::int32_t>(AOutput.size()));
        if (length < 0) throw TGeneralError(u"Translation failed");
        return length;
    };
    std::string output(InitialTranslationBufferSize, '\0');
    const std::int32_t length = translate_into(output);
    if (static_cast<std::size_t>(length) >= output.size()) {
        if (length == std::numeric_limits<std::int32_t>::max())
            throw TGeneralError(u"Translation failed: the translation is too long");
        // A second answer that still does not fit was cut: returning it would
        // pass a part off as the translation.
        output.assign(static_cast<std::size_t>(length) + 1, '\0');
        if (static_cast<std::size_t>(translate_into(output)) >= output.size())
            throw TGeneralError(u"Translation failed");
    }
    return FromUtf8(std::string_view(output.data(), strnlen(output.data(), output.size())));
}
