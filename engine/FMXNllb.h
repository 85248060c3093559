#pragma once

#include <string>

// A non-visual component that owns one translator of the native translation
// library: it opens the model when made active, translates one text per call
// and closes the model when made inactive or destroyed (with its owner, which
// holds it as a member).
//
// At most one TFMXTranslator may be active in a process at a time: closing one
// unloads the process-wide library (see nllb.h).
class TFMXTranslator {
public:
    // The translation buffer handed to a library with only nllb_translate, in bytes.
    static constexpr int OutputBufferSize = 1024;
    // The first buffer handed to nllb_translate_with_options, in bytes: large
    // enough that a second call (a second translation) is rare.
    static constexpr int InitialTranslationBufferSize = 64 * 1024;

    TFMXTranslator();
    ~TFMXTranslator();
    // It owns the translator handle: one owner, never copied.
    TFMXTranslator(const TFMXTranslator&) = delete;
    TFMXTranslator& operator=(const TFMXTranslator&) = delete;

    const std::u16string& SourceLang() const { return FSourceLang; }
    void SetSourceLang(const std::u16string& AValue) { FSourceLang = AValue; }
    const std::u16string& TargetLang() const { return FTargetLang; }
    void SetTargetLang(const std::u16string& AValue) { FTargetLang = AValue; }
    // The two paths are read only on activation.
    const std::u16string& Model() const { return FModel; }
    void SetModel(const std::u16string& AValue) { FModel = AValue; }
    const std::u16string& SpmModel() const { return FSpmModel; }
    void SetSpmModel(const std::u16string& AValue) { FSpmModel = AValue; }

    bool Active() const { return FActive; }
    // Opens (true) or closes (false) the model; a failure raises TGeneralError
    // and leaves Active as it was, so activation can simply be tried again.
    void SetActive(bool AValue);

    // Translates AText from SourceLang to TargetLang. The whole translation
    // comes back when the library exports nllb_translate_with_options; through
    // nllb_translate alone at most OutputBufferSize bytes of UTF-8 do. Raises
    // TGeneralError on failure.
    std::u16string Translate(const std::u16string& AText);

private:
    void LoadModel();
    void UnloadModel();
    std::u16string TranslateWhole(const std::string& AText, const std::string& ASourceLang,
                                  const std::string& ATargetLang);

    std::u16string FSpmModel;
    std::u16string FSourceLang;
    std::u16string FModel;
    std::u16string FTargetLang;
    bool FActive = false;
    void* FTranslator = nullptr;
};
