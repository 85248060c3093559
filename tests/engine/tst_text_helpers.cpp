// The error type's message formatting, trimming, the UTF-8 conversions and the
// existence queries.
#include "file_queries.h"
#include "general_error.h"
#include "qt_text.h"
#include "text_encoding.h"
#include "text_trim.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks small text and file helpers without a GUI, mostly as tables: a _data slot builds the
// rows, and Qt Test runs the slot of the same name once for each row. The tables hold QString
// while the helpers take std::u16string, so U and Q convert on the way in and out. The existence
// queries run against real files and links in a temporary folder.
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
        const TGeneralError error = TGeneralError::CreateFmt(U(format), U(args));
        QCOMPARE(Q(error.Message()), expected);
        // what() carries the same message as UTF-8, so the non-ASCII row covers both forms.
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
        // The x after \x01 is no hex digit, so it ends the escape and is the one character
        // expected to remain.
        QTest::newRow("tabs, line breaks, control codes") << "\t\r\n\x01x\x1f\n" << "x";
        // Characters above 32 stay, even where Qt would call them white space.
        QTest::newRow("no-break space kept") << QStringLiteral("\u00a0x\u00a0") << QStringLiteral("\u00a0x\u00a0");
        // DEL is 127, a control code but above the cut-off at 32, so it stays.
        QTest::newRow("DEL kept") << "\x7fx" << "\x7fx";
    }
    void trimRemovesSpaceAndControlCharactersOnly()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Q(TrimText(U(text))), expected);
    }

    // Bytes from the library are decoded with each broken or cut-off sequence
    // as one U+FFFD (its maximal part, as Unicode recommends), and the rest of
    // the text survives.
    void utf8BrokenSequencesBecomeOneReplacementEach_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const QString r(QChar(0xFFFD));
        QTest::newRow("ASCII") << QByteArray("dog") << "dog";
        QTest::newRow("two, three and four bytes")
            << QByteArray("\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x90\x95")
            << QStringLiteral("\u00E9 \u4E2D \U0001F415");
        // E4 announces three bytes and two are there: together they are a valid beginning, hence
        // one replacement, not two.
        QTest::newRow("sequence cut at the end") << QByteArray("ab\xE4\xB8") << "ab" + r;
        QTest::newRow("four-byte sequence cut") << QByteArray("\xF0\x9F\x90") << r;
        QTest::newRow("lone continuation bytes") << QByteArray("a\x80\xBFz") << "a" + r + r + "z";
        // C0 can never start a character and E0 needs A0 to BF next, so no two bytes belong
        // together: 2 + 3 replacements.
        QTest::newRow("overlong form") << QByteArray("\xC0\xAF\xE0\x80\xAF") << r + r + r + r + r;
        // After ED only 80 to 9F may follow, so A0 breaks the sequence at once and each of the
        // three bytes is replaced alone.
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80x") << r + r + r + "x";
        // F4 allows 80 to 8F next; 90 would pass U+10FFFF, so four bytes give four replacements.
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80x") << r + r + r + r + "x";
        QTest::newRow("invalid lead bytes") << QByteArray("\xF8\xFF\xFEx") << r + r + r + "x";
        QTest::newRow("lead byte then ASCII") << QByteArray("\xE4x\xC3") << r + "x" + r;
        // The explicit length 3 keeps the bytes from the zero on, which a plain C string would
        // lose.
        QTest::newRow("zero byte inside") << QByteArray("a\0b", 3) << QString("a") + QChar(0) + "b";
    }
    void utf8BrokenSequencesBecomeOneReplacementEach() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const std::u16string decoded =
            FromUtf8(std::string_view(bytes.constData(), size_t(bytes.size())));
        QCOMPARE(Q(decoded), expected);
        // Valid input makes the round trip unchanged.
        if (!expected.contains(QChar(0xFFFD)))
            QCOMPARE(QByteArray::fromStdString(ToUtf8(decoded)), bytes);
    }

    void unpairedSurrogatesBecomeReplacementCharacters() {
        // D83D is a high half and DC15 a low one, but the b between them keeps them from pairing;
        // the last D83D has nothing after it.
        const std::u16string text{u'a', char16_t(0xD83D), u'b', char16_t(0xDC15), char16_t(0xD83D)};
        // The literal is split before b because b is a hex digit and would be read as part of the
        // \xBD escape.
        QCOMPARE(QByteArray::fromStdString(ToUtf8(text)), QByteArray("a\xEF\xBF\xBD"
                                                                     "b\xEF\xBF\xBD\xEF\xBF\xBD"));
        QCOMPARE(QByteArray::fromStdString(ToUtf8(u"\U0001F415")), QByteArray("\xF0\x9F\x90\x95"));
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
        // The link is made although its target does not exist; the queries follow links and so
        // must find nothing.
        QVERIFY(QFile::link(root + "nothing", root + "dangling"));

        QVERIFY(FileExists(U(root + "file")));
        QVERIFY(FileExists(U(root + "link-to-file")));
        QVERIFY(!FileExists(U(root + "folder")));
        QVERIFY(!FileExists(U(root + "link-to-folder")));
        QVERIFY(!FileExists(U(root + "dangling")));
        QVERIFY(!FileExists(U(root + "nothing")));
        QVERIFY(!FileExists(U(QString())));

        QVERIFY(DirectoryExists(U(root + "folder")));
        QVERIFY(DirectoryExists(U(root + "link-to-folder")));
        QVERIFY(!DirectoryExists(U(root + "file")));
        QVERIFY(!DirectoryExists(U(root + "nothing")));
        // An empty path is not the current directory.
        QVERIFY(!DirectoryExists(U(QString())));
        // Paths are taken as given, never trimmed.
        QVERIFY(!DirectoryExists(U(root + "folder ")));
        // A zero character cannot reach the system: the path names nothing.
        QVERIFY(!FileExists(U(root + "file") + u'\0' + u"x"));
        // Cut at the zero, as a C string would be, this path would name the existing folder and
        // the query would say yes.
        QVERIFY(!DirectoryExists(U(root + "folder") + u'\0'));
    }
};

QTEST_GUILESS_MAIN(TestTextHelpers)
#include "tst_text_helpers.moc"
