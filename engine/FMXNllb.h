#pragma once

#include <QObject>
#include <QString>

// A non-visual component that owns one translator of the native translation
// library: it opens the model when made active, translates one text per call
// and closes the model when made inactive or destroyed (with its owner).
//
// At most one TFMXTranslator may be active in a process at a time: closing one
// unloads the process-wide library (see nllb.h).
class TFMXTranslator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString SourceLang READ SourceLang WRITE SetSourceLang)
    Q_PROPERTY(QString TargetLang READ TargetLang WRITE SetTargetLang)
    Q_PROPERTY(QString Model READ Model WRITE SetModel)
    Q_PROPERTY(QString SpmModel READ SpmModel WRITE SetSpmModel)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)

public:
    // The translation buffer handed to a library with only nllb_translate, in bytes.
    static constexpr int OutputBufferSize = 1024;
    // The first buffer handed to nllb_translate_with_options, in bytes: large
    // enough that a second call (a second translation) is rare.
    static constexpr int InitialTranslationBufferSize = 64 * 1024;

    explicit TFMXTranslator(QObject* AOwner = nullptr);
    ~TFMXTranslator() override;

    const QString& SourceLang() const { return FSourceLang; }
    void SetSourceLang(const QString& AValue) { FSourceLang = AValue; }
    const QString& TargetLang() const { return FTargetLang; }
    void SetTargetLang(const QString& AValue) { FTargetLang = AValue; }
    // The two paths are read only on activation.
    const QString& Model() const { return FModel; }
    void SetModel(const QString& AValue) { FModel = AValue; }
    const QString& SpmModel() const { return FSpmModel; }
    void SetSpmModel(const QString& AValue) { FSpmModel = AValue; }

    bool Active() const { return FActive; }
    // Opens (true) or closes (false) the model; a failure raises TGeneralError
    // and leaves Active as it was, so activation can simply be tried again.
    void SetActive(bool AValue);

    // Translates AText from SourceLang to TargetLang. The whole translation
    // comes back when the library exports nllb_translate_with_options; through
    // nllb_translate alone at most OutputBufferSize bytes of UTF-8 do. Raises
    // TGeneralError on failure.
    QString Translate(const QString& AText);

private:
    void LoadModel();
    void UnloadModel();
    QString TranslateWhole(const QByteArray& AText, const QByteArray& ASourceLang,
                           const QByteArray& ATargetLang);

    QString FSpmModel;
    QString FSourceLang;
    QString FModel;
    QString FTargetLang;
    bool FActive = false;
    void* FTranslator = nullptr;
};
