// The error type's message formatting, trimming and the existence queries.
#include "file_queries.h"
#include "general_error.h"
#include "text_trim.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestTextHelpers : public QObject
{
    Q_OBJECT

private slots:
    void formatFillsPlaceholdersInOrder_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two in order") << "Can not load %s %s" << QStringList{"a/b.so", "gone"}
                                      << "Can not load a/b.so gone";
        QTest::newRow("one") << "Load %s failed!" << QStringList{"nllb_init"} << "Load nllb_init failed!";
        // A text that holds "%s" itself is inserted as it is, not filled again.
        QTest::newRow("text holding a placeholder") << "Can not load %s %s" << QStringList{"%s/x", "y"}
                                                    << "Can not load %s/x y";
        QTest::newRow("too few texts") << "%s and %s" << QStringList{"one"} << "one and %s";
        QTest::newRow("surplus texts") << "%s!" << QStringList{"a", "b"} << "a!";
        QTest::newRow("non-ASCII") << "Load %s failed!" << QStringList{"Grüße 世界"} << "Load Grüße 世界 failed!";
    }
    void formatFillsPlaceholdersInOrder()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        const TGeneralError error = TGeneralError::CreateFmt(format, args);
        QCOMPARE(error.Message(), expected);
        QCOMPARE(QString::fromUtf8(error.what()), expected);
    }

    void trimRemovesSpaceAndControlCharactersOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only spaces") << "   " << "";
        QTest::newRow("surrounding spaces") << "  eng_Latn " << "eng_Latn";
        QTest::newRow("inner spaces kept") << " a  b " << "a  b";
        QTest::newRow("tabs, line breaks, control codes") << "\t\r\n\x01x\x1f\n" << "x";
        // Characters above 32 stay, even where Qt would call them white space.
        QTest::newRow("no-break space kept") << QStringLiteral("\u00a0x\u00a0") << QStringLiteral("\u00a0x\u00a0");
        QTest::newRow("DEL kept") << "\x7fx" << "\x7fx";
    }
    void trimRemovesSpaceAndControlCharactersOnly()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TrimText(text), expected);
    }

    void existenceQueries()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        QVERIFY(QDir(root).mkdir("folder"));
        QFile file(root + "file");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(root + "file", root + "link-to-file"));
        QVERIFY(QFile::link(root + "folder", root + "link-to-folder"));
        QVERIFY(QFile::link(root + "nothing", root + "dangling"));

        QVERIFY(FileExists(root + "file"));
        QVERIFY(FileExists(root + "link-to-file"));
        QVERIFY(!FileExists(root + "folder"));
        QVERIFY(!FileExists(root + "link-to-folder"));
        QVERIFY(!FileExists(root + "dangling"));
        QVERIFY(!FileExists(root + "nothing"));
        QVERIFY(!FileExists(QString()));

        QVERIFY(DirectoryExists(root + "folder"));
        QVERIFY(DirectoryExists(root + "link-to-folder"));
        QVERIFY(!DirectoryExists(root + "file"));
        QVERIFY(!DirectoryExists(root + "nothing"));
        // An empty path is not the current directory.
        QVERIFY(!DirectoryExists(QString()));
        // Paths are taken as given, never trimmed.
        QVERIFY(!DirectoryExists(root + "folder "));
    }
};

QTEST_GUILESS_MAIN(TestTextHelpers)
#include "tst_text_helpers.moc"
