// The translator component over the fake translation library.
#include "FMXNllb.h"
#include "fake_libraries.h"
#include "general_error.h"
#include "raised_message.h"

#include <QTest>

#include <memory>

// Drives a TFMXTranslator over a fake library placed in a temporary folder and compares what the
// component does with the fake's call log, read through Recorded(). init() gives each test a new
// inactive component with valid paths, and cleanup() takes it down again. The library directory,
// handle and entry points are variables of the nllb namespace, shared by the tests, so a test that
// changes them relies on the next init() to set them anew. The _data methods supply the rows that
// the methods of the same name fetch by column name.
class TestTranslator : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Loader state lives outside the component and would carry over from one test to the next,
        // so it is reset both here and in cleanup().
        ResetLoader();
        FLibraries = std::make_unique<TLibraryFolder>();
        FLibraries->Provide("libnllb.so", "fake_nllb");
        // Setting the directory here is early enough because the library is loaded on activation,
        // not when the component is constructed.
        nllb::LibraryDirectory = U(FLibraries->Path());
        FModelFiles = std::make_unique<QTemporaryDir>();
        // Activation wants a directory for the model and a plain file for the spm model.
        // "other-model" is a second valid directory, so that a test can switch paths without
        // causing a path error.
        QVERIFY(QDir(FModelFiles->path()).mkdir("model"));
        QVERIFY(QDir(FModelFiles->path()).mkdir("other-model"));
        MakeFile(ModelFile("spm.model"));
        // This file exists just like the good one and so passes the path checks. The refusal then
        // has to come from nllb_init in the fake library.
        MakeFile(ModelFile("reject.spm.model"));
        FTranslator = std::make_unique<TFMXTranslator>();
        FTranslator->SetModel(U(ModelFile("model")));
        FTranslator->SetSpmModel(U(ModelFile("spm.model")));
    }
    void cleanup()
    {
        // The component goes first: destroying an active one calls nllb_uninit and unloads the
        // library, which needs the loader still in its loaded state.
        FTranslator.reset();
        ResetLoader();
    }

    void newComponentIsInactiveWithDefaultLanguages()
    {
        // A separate instance is needed because init() has already given paths to FTranslator.
        const TFMXTranslator fresh;
        QCOMPARE(Q(fresh.SourceLang()), "eng_Latn");
        QCOMPARE(Q(fresh.TargetLang()), "zho_Hans");
        QCOMPARE(Q(fresh.Model()), "");
        QCOMPARE(Q(fresh.SpmModel()), "");
        QCOMPARE(fresh.Active(), false);
    }

    void activationOpensTheModelOnce()
    {
        FTranslator->SetActive(false); // inactive already: nothing is loaded
        QVERIFY(!nllb::LibraryHandle);
        FTranslator->SetActive(true);
        FTranslator->SetActive(true);
        QVERIFY(FTranslator->Active());
        // The whole log is compared, so a repeated load or nllb_init from the second
        // SetActive(true) would show up as an extra entry.
        QCOMPARE(Recorded(), (QStringList{"load fake_nllb",
                                          "nllb_init(" + ModelFile("model") + ", " + ModelFile("spm.model") + ")"}));
        FTranslator->SetActive(false);
        QVERIFY(!FTranslator->Active());
        // mid(2) skips the two entries of the activation. The model must be closed before the
        // library that holds its code is unloaded, so the order of the entries matters.
        QCOMPARE(Recorded().mid(2), (QStringList{"nllb_uninit(" + ModelFile("model") + ")", "unload fake_nllb"}));
    }

    void failedActivationStaysInactiveAndCanBeRetried_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("spmModel");
        QTest::addColumn<bool>("libraryPresent");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("libraryLoaded");
        QTest::newRow("model directory missing") << "missing" << "spm.model" << true << "No model file specified" << true;
        QTest::newRow("model is a file") << "spm.model" << "spm.model" << true << "No model file specified" << true;
        QTest::newRow("model path empty") << "" << "spm.model" << true << "No model file specified" << true;
        QTest::newRow("spm model missing") << "model" << "missing" << true << "No spm model file specified" << true;
        QTest::newRow("spm model is a directory") << "model" << "model" << true << "No spm model file specified" << true;
        QTest::newRow("library rejects the model") << "model" << "reject.spm.model" << true
                                                   << "Failed to load translate model" << true;
        // %1 stands for the path of the empty folder, which the test fills in at run time. It
        // directly precedes the file name, so the path is expected to bring its own separator.
        // This is the one row in which no library handle remains after the failure.
        QTest::newRow("library missing") << "model" << "spm.model" << false
                                         << "Can not load %1libnllb.so %1libnllb.so: cannot open shared object "
                                            "file: No such file or directory"
                                         << false;
    }
    void failedActivationStaysInactiveAndCanBeRetried()
    {
        QFETCH(QString, model);
        QFETCH(QString, spmModel);
        QFETCH(bool, libraryPresent);
        QFETCH(QString, message);
        QFETCH(bool, libraryLoaded);
        // Created for each row, although only the last one loads from it, because its path is also
        // the argument for the message below. Messages without %1 come back from arg() unchanged.
        TLibraryFolder empty_folder;
        if (!libraryPresent) nllb::LibraryDirectory = U(empty_folder.Path());
        // An empty name is passed on as it is. ModelFile("") would give the temporary folder
        // followed by a slash, which is an existing directory and would get past the check this
        // row is about.
        FTranslator->SetModel(U(model.isEmpty() ? model : ModelFile(model)));
        FTranslator->SetSpmModel(U(ModelFile(spmModel)));

        QCOMPARE(RaisedMessage([&] { FTranslator->SetActive(true); }), message.arg(empty_folder.Path()));
        QVERIFY(!FTranslator->Active());
        // The library is loaded before the paths are examined and stays loaded.
        QCOMPARE(nllb::LibraryHandle != nullptr, libraryLoaded);

        // The retry puts back everything a row may have changed. The same component must then
        // activate, which shows that a failure leaves nothing behind that blocks a later attempt.
        nllb::LibraryDirectory = U(FLibraries->Path());
        FTranslator->SetModel(U(ModelFile("model")));
        FTranslator->SetSpmModel(U(ModelFile("spm.model")));
        FTranslator->SetActive(true);
        QVERIFY(FTranslator->Active());
    }

    void languageCodesAreCheckedTrimmedAndPassedAsStored_data()
    {
        // An empty message column marks the rows in which the translation is expected to succeed.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        QTest::newRow("source of spaces") << "   " << "zho_Hans" << "No Source Lang specified";
        // With both codes empty the source is the one reported, which fixes the order of the two
        // checks.
        QTest::newRow("source empty, target empty") << "" << "" << "No Source Lang specified";
        QTest::newRow("target of control characters") << "eng_Latn" << "\t\n" << "No Target Lang specified";
        // Trimming serves only the emptiness check: the spaces and the tab must reach the library
        // as they were stored.
        QTest::newRow("surrounding spaces kept") << " eng_Latn " << "zho_Hans\t" << "";
        QTest::newRow("same language") << "fra_Latn" << "fra_Latn" << "";
        QTest::newRow("unknown code goes through") << "xxx_Yyyy" << "jpn_Jpan" << "";
    }
    void languageCodesAreCheckedTrimmedAndPassedAsStored()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, message);
        FTranslator->SetActive(true);
        FTranslator->SetSourceLang(U(source));
        FTranslator->SetTargetLang(U(target));
        // Drops the load and nllb_init entries of the activation, so that the log below holds
        // translation calls only.
        fake_clear();
        if (!message.isEmpty()) {
            QCOMPARE(RaisedMessage([&] { FTranslator->Translate(u"text"); }), message);
            QCOMPARE(Recorded(), QStringList{}); // the library is not called
            return;
        }
        // The fake answers with source, ">", target, ":" and the text, so the result itself shows
        // which values arrived.
        QCOMPARE(Q(FTranslator->Translate(u"text")), source + ">" + target + ":text");
        QCOMPARE(Recorded(), QStringList{"nllb_translate(" + ModelFile("model") + ", text, " + source + ", "
                                         + target + ", 1024)"});
    }

    void textMakesTheRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("sample") << "it is a pretty dog";
        QTest::newRow("empty, as an empty string") << "";
        QTest::newRow("surrounding spaces kept") << "  dog  ";
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße aus Köln — 世界 🐕");
    }
    void textMakesTheRoundTrip()
    {
        // The expected log entry contains the text too, so a conversion error on the way in is
        // told apart from one on the way back.
        QFETCH(QString, text);
        FTranslator->SetActive(true);
        fake_clear();
        QCOMPARE(Q(FTranslator->Translate(U(text))), "eng_Latn>zho_Hans:" + text);
        // The buffer arrives zero-filled, 1024 bytes, the text never as a null pointer.
        QCOMPARE(Recorded(), QStringList{"nllb_translate(" + ModelFile("model") + ", " + text
                                         + ", eng_Latn, zho_Hans, 1024)"});
    }

    void answerFillingTheWholeBufferIsDecodedWhole()
    {
        FTranslator->SetActive(true);
        // U+00E9 takes two bytes in UTF-8, so 512 of them fill the 1024-byte buffer and leave no
        // zero byte. Decoding therefore has to stop at the buffer's end instead of searching for a
        // terminator.
        QCOMPARE(Q(FTranslator->Translate(u"fill the buffer")), QString(512, QChar(0xe9)));
    }

    void translationWithinOneKilobyteComesBackWhole()
    {
        FTranslator->SetActive(true);
        // "eng_Latn>zho_Hans:" and 1005 bytes make 1023, the most that keeps its zero.
        const QString text(1005, QLatin1Char('a'));
        QCOMPARE(Q(FTranslator->Translate(U(text))), "eng_Latn>zho_Hans:" + text);
    }

    void pathsChangedWhileActiveAreNotApplied()
    {
        FTranslator->SetActive(true);
        FTranslator->SetModel(U(ModelFile("other-model")));
        // Activating an active component does nothing, so the new path is stored but not opened. A
        // caller has to deactivate first for it to take effect.
        FTranslator->SetActive(true);
        FTranslator->Translate(u"dog");
        // One nllb_init in the log and the old directory in the last call show together that the
        // first model is still the one in use.
        QCOMPARE(Recorded().filter("nllb_init").size(), 1);
        QCOMPARE(Recorded().last(), "nllb_translate(" + ModelFile("model") + ", dog, eng_Latn, zho_Hans, 1024)");
    }

    void destroyingTheOwnerClosesAnActiveModel()
    {
        // The owner holds its components as members.
        struct TOwner {
            TFMXTranslator Translator;
        };
        auto owner = std::make_unique<TOwner>();
        // Valid only until owner.reset(), and not used after it.
        TFMXTranslator* translator = &owner->Translator;
        translator->SetModel(U(ModelFile("model")));
        translator->SetSpmModel(U(ModelFile("spm.model")));
        translator->SetActive(true);
        fake_clear();
        owner.reset();
        // The translator made by init() was never activated, so both entries come from the
        // destroyed member.
        QCOMPARE(Recorded(), (QStringList{"nllb_uninit(" + ModelFile("model") + ")", "unload fake_nllb"}));
        QVERIFY(!nllb::LibraryHandle);
    }

    void translatingWithoutAnOpenModelRaises()
    {
        QCOMPARE(RaisedMessage([&] { FTranslator->Translate(u"dog"); }),
                 "The translator is not active");
        // Closing another translator unloads the shared library under this one.
        FTranslator->SetActive(true);
        // The component is not deactivated here, only the library is taken away. Translate must
        // therefore look at the state of the library and not just at its own flag.
        nllb::UnloadTranslatorLibrary();
        QCOMPARE(RaisedMessage([&] { FTranslator->Translate(u"dog"); }),
                 "The translator is not active");
    }

    // A library that also exports nllb_translate_with_options gives the whole
    // translation, however long, in a buffer grown to its reported length.
    void wholeTranslationThroughTheOptionalEntryPoint_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("translation");
        QTest::addColumn<QStringList>("bufferSizes");
        const QString first = QString::number(TFMXTranslator::InitialTranslationBufferSize);
        // A single entry in bufferSizes means that the first call was enough. The text "repeat N"
        // makes the fake answer with N copies of U+4E2D, which takes three bytes in UTF-8.
        QTest::newRow("short") << "dog" << "eng_Latn>zho_Hans:dog" << QStringList{first};
        QTest::newRow("3-byte characters past 1024 bytes")
            << "repeat 1000" << QString(1000, QChar(0x4E2D)) << QStringList{first};
        // 30000 characters of 3 bytes are 90000 bytes, and the zero byte makes 90001. The second
        // buffer has exactly the reported length plus one.
        QTest::newRow("past the first buffer: one more call")
            << "repeat 30000" << QString(30000, QChar(0x4E2D)) << QStringList{first, "90001"};
        // 21846 * 3 = 65538 bytes, plus the zero byte 65539.
        QTest::newRow("one character past the first buffer")
            << "repeat 21846" << QString(21846, QChar(0x4E2D)) << QStringList{first, "65539"};
        // A translation as long as the buffer leaves no room for its zero byte.
        const QString filling(TFMXTranslator::InitialTranslationBufferSize - 18, QLatin1Char('a'));
        // The prefix "eng_Latn>zho_Hans:" has 18 characters, so prefix and filling together are
        // exactly InitialTranslationBufferSize bytes. With the zero byte one more is needed, hence
        // a second call with a buffer larger by one.
        QTest::newRow("exactly the first buffer")
            << filling << "eng_Latn>zho_Hans:" + filling
            << QStringList{first, QString::number(TFMXTranslator::InitialTranslationBufferSize + 1)};
    }
    void wholeTranslationThroughTheOptionalEntryPoint()
    {
        QFETCH(QString, text);
        QFETCH(QString, translation);
        QFETCH(QStringList, bufferSizes);
        UseLibraryWithOptions();
        QCOMPARE(Q(FTranslator->Translate(U(text))), translation);
        QStringList expected;
        // One call is expected for each size, with the same arguments and NULL options, so the
        // retry differs from the first call only in its buffer.
        for (const QString& size : bufferSizes)
            expected << "nllb_translate_with_options(" + ModelFile("model") + ", " + text
                            + ", eng_Latn, zho_Hans, NULL, " + size + ")";
        QCOMPARE(Recorded(), expected);
    }

    void failureOfTheOptionalEntryPointRaises()
    {
        UseLibraryWithOptions();
        QCOMPARE(RaisedMessage([&] { FTranslator->Translate(u"fail"); }), "Translation failed");
        // A failed translation does not close the model, so the component can go on to the next
        // text.
        QVERIFY(FTranslator->Active());
        // An answer that outgrows the buffer grown for it is not shown cut.
        QCOMPARE(RaisedMessage([&] { FTranslator->Translate(u"outgrow"); }), "Translation failed");
        // Empty language codes are still refused before the library is called.
        fake_clear();
        FTranslator->SetTargetLang(u" ");
        QCOMPARE(RaisedMessage([&] { FTranslator->Translate(u"dog"); }),
                 "No Target Lang specified");
        QCOMPARE(Recorded(), QStringList{});
    }

private:
    // Reopens the component over the fake that exports the optional entry
    // point, with an empty call log.
    void UseLibraryWithOptions()
    {
        // The component has to be closed first: SetActive(true) on an active one does nothing, and
        // the library already loaded would stay in use.
        FTranslator->SetActive(false);
        // Kept in a member because a local folder would be gone when this method returns, while
        // the tests go on using the library.
        FLibrariesWithOptions = std::make_unique<TLibraryFolder>();
        FLibrariesWithOptions->Provide("libnllb.so", "fake_nllb_with_options");
        nllb::LibraryDirectory = U(FLibrariesWithOptions->Path());
        FTranslator->SetActive(true);
        // Makes sure that the checks that follow exercise the optional entry point and not the
        // path with the fixed 1024-byte buffer.
        QVERIFY(nllb::nllb_translate_with_options);
        fake_clear();
    }

    QString ModelFile(const QString& AName) const { return FModelFiles->path() + "/" + AName; }
    static void MakeFile(const QString& APath)
    {
        // Opening for writing creates the file, and the destructor closes it. It stays empty,
        // which is enough because the fake library loads no real model.
        QFile file(APath);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    std::unique_ptr<TLibraryFolder> FLibraries;
    std::unique_ptr<TLibraryFolder> FLibrariesWithOptions;
    std::unique_ptr<QTemporaryDir> FModelFiles;
    // Declared last and so destroyed first, before the folders it works with, should cleanup() not
    // have released it already.
    std::unique_ptr<TFMXTranslator> FTranslator;
};

// These tests need no window system, so the program runs without a GUI application object. The
// .moc file is included because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestTranslator)
#include "tst_translator.moc"
