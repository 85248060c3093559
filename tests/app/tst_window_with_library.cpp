// The window over the translation library the build produces, found the way the
// program finds it, with the tiny test model.
#include "CMain.h"
#include "FMXNllb.h"
#include "error_box.h"
#include "library_location.h"
#include "nllb.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Drives the form end to end: each test fills the model fields, presses Translate and reads back
// the target field or the captured error boxes. Boxes go to FBoxes through a presenter installed
// once before the tests, and init empties that list so a test sees only its own messages. The form
// is local to each test, so it is destroyed before cleanup shuts the loader down.
class TestWindowWithLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        SetErrorBoxPresenter([this](const QString& AText) { FBoxes << AText; });
    }
    void init()
    {
        FBoxes.clear();
        // Set again for each test, because FinalizeLoader in cleanup leaves the directory empty.
        nllb::LibraryDirectory = TranslatorLibraryDirectory().toStdU16String();
    }
    void cleanup() { nllb::FinalizeLoader(); }

    void translatesIntoTheTargetField()
    {
        TFormMain form;
        form.edtModel->setText(TinyModel("model-int8"));
        form.edtSpmModel->setText(TinyModel("spm.model"));
        form.cbbTarget->setCurrentText("French");
        form.edtSource->setText("Hello world!");
        form.btnTranslate->click();
        QCOMPARE(FBoxes, QStringList{});
        // The reference engine's answer for this model, input and beam size 4.
        QCOMPARE(form.edtTarget->text(), "v");
        QVERIFY(form.trans1->Active());
    }

    void aTranslationLongerThanOneKilobyteArrivesWhole()
    {
        TFormMain form;
        form.edtModel->setText(TinyModel("model-int8"));
        form.edtSpmModel->setText(TinyModel("spm.model"));
        form.cbbTarget->setCurrentText("Chinese");
        QString text;
        // One round is 74 characters, so the source is 888 bytes, itself under a kilobyte; only
        // the answer has to exceed it.
        for (int i = 0; i < 12; ++i)
            text += "Hello world! This is a test. The quick brown fox jumps over the lazy dog. ";
        form.edtSource->setText(text);
        form.btnTranslate->click();
        QCOMPARE(FBoxes, QStringList{});

        // The library's own answer, asked for directly with room to spare.
        QVERIFY(nllb::nllb_translate_with_options);
        void* handle = nllb::nllb_init(TinyModel("model-int8").toUtf8().constData(),
                                       TinyModel("spm.model").toUtf8().constData());
        QVERIFY(handle);
        QByteArray whole(1 << 20, '\0');
        const QByteArray source = form.edtSource->text().toUtf8();
        const std::int32_t length = nllb::nllb_translate_with_options(
            handle, source.constData(), "eng_Latn", "zho_Hans", nullptr, whole.data(),
            static_cast<std::int32_t>(whole.size()));
        // Released before the checks below: a failing QVERIFY or QCOMPARE returns from the test at
        // once and would leave the handle behind.
        nllb::nllb_uninit(handle);
        // Without this a short answer would let the comparison pass and prove nothing about long
        // ones.
        QVERIFY(length > 1024);
        QCOMPARE(form.edtTarget->text().toUtf8(), whole.left(length));
    }

    void unreadableModelIsReported()
    {
        // An existing but empty folder: the path is there, and loading the model is what fails.
        QTemporaryDir empty_model;
        TFormMain form;
        form.edtModel->setText(empty_model.path());
        form.edtSpmModel->setText(TinyModel("spm.model"));
        form.btnTranslate->click();
        QCOMPARE(FBoxes, QStringList{"Failed to load translate model."});
        QVERIFY(!form.trans1->Active());
    }

private:
    static QString TinyModel(const QString& AName)
    {
        return QStringLiteral(NLLB_TEST_DATA_DIR "/tiny-nllb/") + AName;
    }

    QStringList FBoxes;
};

QTEST_MAIN(TestWindowWithLibrary)
#include "tst_window_with_library.moc"
