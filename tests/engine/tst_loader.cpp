// The library loader against fake translation libraries.
#include "fake_libraries.h"
#include "general_error.h"
#include "raised_message.h"

#include <QTest>

namespace {

TTranslatorLibraryFiles Files(const QStringList& ACompanions, const QString& ATranslationLibrary)
{
    return {U(ACompanions), U(ATranslationLibrary)};
}

} // namespace

class TestLoader : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        ResetLoader();
        FStartDir = QDir::currentPath();
    }
    void cleanup()
    {
        QDir::setCurrent(FStartDir);
        ResetLoader();
    }

    void loadsCompanionsInOrderThenLibraryAndResolvesEntryPoints()
    {
        nllb::LibraryDirectory = U(FakeLibraryDir());
        nllb::LoadTranslatorLibrary(Files({"libfake_companion_a.so", "libfake_companion_b.so"}, "libfake_nllb.so"));
        QCOMPARE(Recorded(), (QStringList{"load fake_companion_a", "load fake_companion_b", "load fake_nllb"}));
        QVERIFY(nllb::LibraryHandle);
        QVERIFY(nllb::nllb_init && nllb::nllb_translate && nllb::nllb_uninit);

        // The entry points are the library's own.
        void* translator = nllb::nllb_init("dir", "spm");
        nllb::nllb_uninit(translator);
        QCOMPARE(Recorded().mid(3), (QStringList{"nllb_init(dir, spm)", "nllb_uninit(dir)"}));
    }

    void optionalEntryPointIsResolvedWhenPresentAndClearedOnUnload()
    {
        nllb::LibraryDirectory = U(FakeLibraryDir());
        // Absent: no error, no message, the three required ones resolved.
        nllb::LoadTranslatorLibrary(Files({}, "libfake_nllb.so"));
        QVERIFY(nllb::nllb_init && nllb::nllb_translate && nllb::nllb_uninit);
        QVERIFY(!nllb::nllb_translate_with_options);
        nllb::UnloadTranslatorLibrary();

        nllb::LoadTranslatorLibrary(Files({}, "libfake_nllb_with_options.so"));
        QVERIFY(nllb::nllb_translate_with_options);
        nllb::UnloadTranslatorLibrary();
        QVERIFY(!nllb::nllb_translate_with_options);
    }

    void platformTableFindsLibnllbThroughLibraryDirectory()
    {
        TLibraryFolder folder;
        folder.Provide("libnllb.so", "fake_nllb");
        nllb::LibraryDirectory = U(folder.Path());
        nllb::LoadTranslatorLibrary();
        QCOMPARE(Recorded(), QStringList{"load fake_nllb"});
    }

    void secondLoadWhileLoadedLoadsNothing()
    {
        nllb::LibraryDirectory = U(FakeLibraryDir());
        const auto files = Files({}, "libfake_nllb.so");
        nllb::LoadTranslatorLibrary(files);
        const auto init = nllb::nllb_init;
        nllb::LoadTranslatorLibrary(files);
        QVERIFY(nllb::nllb_init == init);
        // Had the second call opened the library again, one unload would not free it.
        nllb::UnloadTranslatorLibrary();
        QCOMPARE(Recorded(), (QStringList{"load fake_nllb", "unload fake_nllb"}));
    }

    void unloadForgetsEverythingAndReloadLoadsAgain()
    {
        nllb::LibraryDirectory = U(FakeLibraryDir());
        const auto files = Files({}, "libfake_nllb.so");
        nllb::UnloadTranslatorLibrary(); // nothing loaded: nothing happens
        nllb::LoadTranslatorLibrary(files);
        nllb::UnloadTranslatorLibrary();
        QVERIFY(!nllb::LibraryHandle);
        QVERIFY(!nllb::nllb_init && !nllb::nllb_translate && !nllb::nllb_uninit);
        nllb::UnloadTranslatorLibrary();
        nllb::LoadTranslatorLibrary(files);
        QVERIFY(nllb::LibraryHandle && nllb::nllb_init && nllb::nllb_translate && nllb::nllb_uninit);
        QCOMPARE(Recorded(), (QStringList{"load fake_nllb", "unload fake_nllb", "load fake_nllb"}));
    }

    void missingExportIsNamed_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("message");
        // The exports are resolved in the order init, translate, uninit.
        QTest::newRow("none") << "libfake_nllb_no_exports.so" << "Load nllb_init failed!";
        QTest::newRow("init only") << "libfake_nllb_init_only.so" << "Load nllb_translate failed!";
        QTest::newRow("no uninit") << "libfake_nllb_no_uninit.so" << "Load nllb_uninit failed!";
    }
    void missingExportIsNamed()
    {
        QFETCH(QString, library);
        QFETCH(QString, message);
        nllb::LibraryDirectory = U(FakeLibraryDir());
        const auto files = Files({}, library);
        QCOMPARE(RaisedMessage([&] { nllb::LoadTranslatorLibrary(files); }), message);
        // The library stays loaded, but a later load asks for the exports again
        // instead of returning with one missing.
        QVERIFY(nllb::LibraryHandle);
        QCOMPARE(RaisedMessage([&] { nllb::LoadTranslatorLibrary(files); }), message);
        nllb::UnloadTranslatorLibrary();
        QVERIFY(!nllb::LibraryHandle);
    }

    void unloadableFileIsReportedUnderLibraryDirectory_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        // An empty directory leaves the bare name to the system loader's search.
        QTest::newRow("empty directory") << "" << "libnllb_nowhere.so"
            << "Can not load libnllb_nowhere.so " + NotFoundText("libnllb_nowhere.so");
        QTest::newRow("absolute directory") << "/nonexistent/lib/" << "libnllb.so"
            << "Can not load /nonexistent/lib/libnllb.so " + NotFoundText("/nonexistent/lib/libnllb.so");
        QTest::newRow("relative directory") << "../../../../Bin/Win64/" << "libnllb.so"
            << "Can not load ../../../../Bin/Win64/libnllb.so " + NotFoundText("../../../../Bin/Win64/libnllb.so");
        // A plain prefix: no "/" is added.
        QTest::newRow("prefix without slash") << "/nonexistent/lib" << "libnllb.so"
            << "Can not load /nonexistent/liblibnllb.so " + NotFoundText("/nonexistent/liblibnllb.so");
        QTest::newRow("dependency missing") << FakeLibraryDir() << "libfake_broken_dep.so"
            << "Can not load " + FakeLibraryPath("fake_broken_dep") + " "
                   + NotFoundText("libfake_absent_dep.so");
    }
    void unloadableFileIsReportedUnderLibraryDirectory()
    {
        QFETCH(QString, directory);
        QFETCH(QString, file);
        QFETCH(QString, message);
        nllb::LibraryDirectory = U(directory);
        QCOMPARE(RaisedMessage([&] { nllb::LoadLibraryFile(U(file)); }), message);
        QCOMPARE(RaisedMessage([&] { nllb::LoadTranslatorLibrary(Files({}, file)); }), message);
        QVERIFY(!nllb::LibraryHandle);
    }

    // A file name is handed to the system loader as given when such a file
    // exists. For a bare name that means the loader's own search, which never
    // looks in the current directory: a working library there is not loaded,
    // though a file of that name exists, and the one under LibraryDirectory is.
    void bareNameIsNeverLoadedFromTheCurrentDirectory()
    {
        QTemporaryDir current;
        QVERIFY(QFile::copy(FakeLibraryPath("fake_nllb_with_options"), current.path() + "/libnllb.so"));
        QVERIFY(QDir::setCurrent(current.path()));
        TLibraryFolder folder;
        nllb::LibraryDirectory = U(folder.Path());
        QCOMPARE(RaisedMessage([] { nllb::LoadTranslatorLibrary(); }),
                 "Can not load " + folder.Path() + "libnllb.so " + NotFoundText(folder.Path() + "libnllb.so"));
        QCOMPARE(Recorded(), QStringList{});

        folder.Provide("libnllb.so", "fake_nllb");
        nllb::LoadTranslatorLibrary();
        QCOMPARE(Recorded(), QStringList{"load fake_nllb"});
        QVERIFY(!nllb::nllb_translate_with_options);
    }

    // A name with a folder in it is loaded from there, whatever LibraryDirectory says.
    void nameWithAFolderIsLoadedAsGiven()
    {
        nllb::LibraryDirectory = U("/nonexistent/");
        nllb::LoadTranslatorLibrary(Files({}, FakeLibraryPath("fake_nllb")));
        QCOMPARE(Recorded(), QStringList{"load fake_nllb"});

        // Relative to the current directory too, when the name says so.
        nllb::UnloadTranslatorLibrary();
        fake_clear();
        QVERIFY(QDir::setCurrent(FakeLibraryDir()));
        nllb::LoadTranslatorLibrary(Files({}, "./libfake_nllb.so"));
        QCOMPARE(Recorded(), QStringList{"load fake_nllb"});
    }

    void failedCompanionLeavesLibraryUnloadedAndNextLoadStartsOver()
    {
        TLibraryFolder folder;
        folder.Provide("libfake_companion_c.so", "fake_companion_c");
        folder.Provide("libfake_nllb.so", "fake_nllb");
        nllb::LibraryDirectory = U(folder.Path());
        const auto files = Files({"libfake_companion_c.so", "libfake_companion_d.so"}, "libfake_nllb.so");
        QCOMPARE(RaisedMessage([&] { nllb::LoadTranslatorLibrary(files); }),
                 "Can not load " + folder.Path() + "libfake_companion_d.so "
                     + NotFoundText(folder.Path() + "libfake_companion_d.so"));
        QVERIFY(!nllb::LibraryHandle);
        QCOMPARE(Recorded(), QStringList{"load fake_companion_c"});

        folder.Provide("libfake_companion_d.so", "fake_companion_d");
        nllb::LoadTranslatorLibrary(files);
        QCOMPARE(Recorded(), (QStringList{"load fake_companion_c", "load fake_companion_d", "load fake_nllb"}));
        QVERIFY(nllb::LibraryHandle);
    }

    void finalizationUnloadsOnceAndClearsDirectory()
    {
        nllb::LibraryDirectory = U(FakeLibraryDir());
        nllb::LoadTranslatorLibrary(Files({}, "libfake_nllb.so"));
        nllb::FinalizeLoader();
        QVERIFY(!nllb::LibraryHandle);
        QVERIFY(nllb::LibraryDirectory.empty());
        nllb::FinalizeLoader(); // already unloaded: frees nothing again
        QCOMPARE(Recorded(), (QStringList{"load fake_nllb", "unload fake_nllb"}));
    }

private:
    QString FStartDir;
};

QTEST_GUILESS_MAIN(TestLoader)
#include "tst_loader.moc"
