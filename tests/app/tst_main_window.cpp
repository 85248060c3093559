// The main window end to end: its layout, its handlers and how failures reach
// the user, over the fake translation library found through LibraryDirectory.
#include "CMain.h"
#include "FMXNllb.h"
#include "application.h"
#include "error_box.h"
#include "error_text.h"
#include "fake_libraries.h"
#include "general_error.h"
#include "library_location.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

// QStringLiteral works at compile time, so the build setting has to expand to a string literal.
// Taking the host from it keeps the expected messages right for whatever host the build names.
const QString DownloadHost = QStringLiteral(NLLB_DOWNLOAD_HOST);

// DownloadHost has to stay defined above: objects at namespace scope in one file are initialised
// in order of definition.
const QString ModelMessage = "no translate model exists, please download it from " + DownloadHost
    + "/CTranslate2/nllb/nllb-200_600M_int8_ct2.zip and extract the folder to current app folder.";
// Ends in its own full stop, and ErrorBoxText() adds none after one, so the box shows exactly this
// text.
const QString SpmModelMessage = "no sentence piece model exists, please download it from " + DownloadHost
    + "/CTranslate2/nllb/flores200_sacrebleu_tokenizer_spm.model.";

// An object whose event handling raises, as a handler that fails does.
class TFailingReceiver : public QObject
{
public:
    // Without an argument the receiver raises the translator's own error type; tests of other
    // types pass their own callable.
    explicit TFailingReceiver(std::function<void()> ARaise =
                                  [] { throw TGeneralError(u"Load nllb_init failed!"); })
        : FRaise(std::move(ARaise)) {}
    // Takes over the whole event handling, so whatever event arrives runs FRaise. The return is
    // reached only when the callable does not throw, as Raise() does for a kind it does not know.
    bool event(QEvent*) override
    {
        FRaise();
        return true;
    }

private:
    // Must hold a callable: calling an empty std::function throws std::bad_function_call, which
    // would look like one more standard exception.
    std::function<void()> FRaise;
};

// What a failure of each kind raises, by name.
void Raise(const QString& AKind)
{
    // The bytes are written as escapes so that what() holds UTF-8 whatever encoding the compiler
    // assumes for this source.
    if (AKind == "runtime_error")
        throw std::runtime_error("disk full \xC3\xBC"); // UTF-8 "ü"
    if (AKind == "bad_alloc")
        throw std::bad_alloc();
    // An int has no what() and no exception base class, so only a catch-all handler can receive
    // it.
    if (AKind == "int")
        throw 42;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so a row starts
// with a new working folder, library folder and window. Only the box recorder and FStartDir last
// for the whole run.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Installed once for the whole run. It records the text in FBoxes instead of displaying
        // it, and notes whether an override cursor was still set at that moment.
        SetErrorBoxPresenter([this](const QString& AText) {
            FBoxes << AText;
            // Shown only after the busy cursor is gone.
            FCursorBusyAtBox = QApplication::overrideCursor() != nullptr;
        });
        // Kept because init() moves the process into a temporary folder, which cleanup() has to
        // leave again before that folder is deleted.
        FStartDir = QDir::currentPath();
    }

    void init()
    {
        // Called here as well as in cleanup(), so that the first test also starts from the state
        // it sets.
        ResetLoader();
        FBoxes.clear();
        FCursorBusyAtBox = false;
        // The assignment deletes the previous test's folder, which is no longer the current
        // directory because cleanup() has changed back.
        FWorkDir = std::make_unique<QTemporaryDir>();
        // The tests type relative paths such as "model", which resolve against the current
        // directory, so this comes before any file or folder is made.
        QVERIFY(QDir::setCurrent(FWorkDir->path()));
        QVERIFY(QDir().mkdir("model"));
        MakeFile("spm.model");
        FLibraries = std::make_unique<TLibraryFolder>();
        FLibraries->Provide("libnllb.so", "fake_nllb");
        // Has to be set before the first press of Translate, since that is when the library is
        // loaded.
        nllb::LibraryDirectory = U(FLibraries->Path());
        FForm = std::make_unique<TFormMain>();
        // Replaces the prefilled default names with the entries made above, so that a press
        // succeeds unless a test changes something.
        FForm->edtModel->setText("model");
        FForm->edtSpmModel->setText("spm.model");
    }

    void cleanup()
    {
        // The window goes first: destroying it closes the model and unloads the library, which
        // should happen while the library folder and loader state are still in place.
        FForm.reset();
        QDir::setCurrent(FStartDir);
        ResetLoader();
    }

    void layoutIsAsDesigned_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // Labels and the button keep their default size of 120 x 17 and 80 x 22;
        // a label only widens when its text needs it.
        QTest::newRow("edtSource") << "edtSource" << QRect(167, 108, 313, 22) << "it is a pretty dog";
        QTest::newRow("lblSource") << "lblSource" << QRect(15, 112, 120, 17) << "Source";
        QTest::newRow("lblSource1") << "lblSource1" << QRect(16, 165, 120, 17) << "Target";
        QTest::newRow("edtTarget") << "edtTarget" << QRect(168, 160, 313, 22) << "";
        QTest::newRow("cbbSource") << "cbbSource" << QRect(168, 8, 305, 22) << "English";
        QTest::newRow("lblSource2") << "lblSource2" << QRect(16, 8, 120, 17) << "Source Language";
        QTest::newRow("lblSource21") << "lblSource21" << QRect(15, 59, 120, 17) << "Target Language";
        QTest::newRow("cbbTarget") << "cbbTarget" << QRect(167, 58, 305, 22) << "Chinese";
        QTest::newRow("lblSource3") << "lblSource3" << QRect(16, 208, 120, 17) << "Model File";
        QTest::newRow("edtModel") << "edtModel" << QRect(167, 208, 314, 22) << "nllb-200-distilled-600M-int8";
        QTest::newRow("btnTranslate") << "btnTranslate" << QRect(232, 290, 80, 22) << "Translate";
        QTest::newRow("lbl1") << "lbl1" << QRect(16, 248, 120, 17) << "Sentence Piece Model";
        QTest::newRow("edtSpmModel") << "edtSpmModel" << QRect(168, 248, 312, 22)
                                     << "flores200_sacrebleu_tokenizer_spm.model";
    }
    void layoutIsAsDesigned()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        // A new window is used because init() has already overwritten both path fields of FForm.
        const TFormMain fresh;
        auto* widget = fresh.findChild<QWidget*>(name);
        QVERIFY(widget);
        // Geometry is relative to the parent widget, so the designed coordinates hold only for
        // direct children of the window.
        QCOMPARE(widget->parentWidget(), &fresh);
        // The width a text needs depends on the font. If a label's hint is 131, the expected width
        // becomes 131; with a hint of 100 it stays 120.
        if (auto* label = qobject_cast<QLabel*>(widget))
            geometry.setWidth(qMax(geometry.width(), label->sizeHint().width()));
        QCOMPARE(widget->geometry(), geometry);
        // The window is never shown here, so isVisible() would be false for its children;
        // isHidden() tells only whether the widget itself was hidden.
        QVERIFY(!widget->isHidden());
        // A combo box has no "text" property, so its chosen entry is read through "currentText".
        const QByteArray property = qobject_cast<QComboBox*>(widget) ? "currentText" : "text";
        QCOMPARE(widget->property(property).toString(), text);
    }

    void windowStartsPrefilled()
    {
        const TFormMain fresh;
        QCOMPARE(fresh.objectName(), "FormMain");
        QCOMPARE(fresh.windowTitle(), "Form2");
        QCOMPARE(fresh.size(), QSize(592, 344));
        // The order matters as well as the names: other tests choose by index, where 0 is English
        // and 5 is Chinese.
        const QStringList names{"English", "Spanish", "French", "German",
                                "Russian", "Chinese", "Japanese", "Portuguese"};
        for (QComboBox* list : {fresh.cbbSource, fresh.cbbTarget}) {
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
                items << list->itemText(i);
            QCOMPARE(items, names);
            QVERIFY(!list->isEditable());
        }
        QCOMPARE(fresh.SourceLangCode(), "eng_Latn");
        QCOMPARE(fresh.TargetLangCode(), "zho_Hans");
        QVERIFY(fresh.actTranslate->isEnabled());
        QVERIFY(fresh.btnTranslate->isEnabled());
        QCOMPARE(fresh.actTranslate->text(), "Translate");
        QCOMPARE(fresh.trans1, &fresh.Rules().Translator());  // owned by the window's rules
        QCOMPARE(Q(fresh.trans1->SourceLang()), "eng_Latn");
        QCOMPARE(Q(fresh.trans1->TargetLang()), "zho_Hans");
        QVERIFY(!fresh.trans1->Active());
        QCOMPARE(fresh.actTranslate->actionGroup(), fresh.actlst1);
        QVERIFY(!nllb::LibraryHandle); // nothing is loaded before the first press
    }

    void tabOrderIsAsDesigned()
    {
        const TFormMain fresh;
        QStringList order;
        // The focus chain is a ring through the window's widgets, so the walk ends when it returns
        // to its start. Labels and other widgets that Tab does not stop at are passed over.
        QWidget* widget = fresh.edtTarget;
        do {
            if (widget->focusPolicy() & Qt::TabFocus)
                order << widget->objectName();
            widget = widget->nextInFocusChain();
        } while (widget != fresh.edtTarget);
        // Only the first seven stops are compared; the ring begins at edtTarget because the walk
        // does.
        QCOMPARE(order.mid(0, 7), (QStringList{"edtTarget", "edtSource", "cbbTarget", "cbbSource", "edtModel",
                                               "btnTranslate", "edtSpmModel"}));
    }

    void buttonIsEnabledWithSourceTextAndBothLanguages_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("sourceIndex");
        QTest::addColumn<int>("targetIndex");
        QTest::addColumn<bool>("enabled");
        // Indexes 0 and 5 are the ones a new window starts with, and -1 clears a list. The blank
        // texts must count as empty although they have characters.
        QTest::newRow("text and languages") << "dog" << 0 << 5 << true;
        QTest::newRow("text inside spaces") << "  dog\t" << 0 << 5 << true;
        QTest::newRow("empty text") << "" << 0 << 5 << false;
        QTest::newRow("only spaces") << "   " << 0 << 5 << false;
        QTest::newRow("only control characters") << "\t\r\n" << 0 << 5 << false;
        QTest::newRow("no target language") << "dog" << 0 << -1 << false;
        QTest::newRow("no source language") << "dog" << -1 << 5 << false;
    }
    void buttonIsEnabledWithSourceTextAndBothLanguages()
    {
        QFETCH(QString, source);
        QFETCH(int, sourceIndex);
        QFETCH(int, targetIndex);
        QFETCH(bool, enabled);
        // Each setter that really changes a value makes the window update its action; setting the
        // index a list already has emits no signal. For "no target language" the source stays at 0
        // and the target goes from 5 to -1, so one lookup fails and one box is recorded.
        FForm->edtSource->setText(source);
        FForm->cbbSource->setCurrentIndex(sourceIndex);
        FForm->cbbTarget->setCurrentIndex(targetIndex);
        QCOMPARE(FForm->actTranslate->isEnabled(), enabled);
        QCOMPARE(FForm->btnTranslate->isEnabled(), enabled);
        QCOMPARE(FForm->btnTranslate->text(), "Translate");
        // Clearing a list leaves a name that is not in the table: the lookup fails.
        QCOMPARE(FBoxes, (sourceIndex < 0 || targetIndex < 0 ? QStringList{"Item not found."} : QStringList{}));
    }

    void pressingTranslateShowsTheTranslation()
    {
        QTest::mouseClick(FForm->btnTranslate, Qt::LeftButton);
        QCOMPARE(FBoxes, QStringList{});
        // The fake library answers with source code, ">", target code, ":" and the text, which
        // shows what was passed to it.
        QCOMPARE(FForm->edtTarget->text(), "eng_Latn>zho_Hans:it is a pretty dog");
        // The whole list is compared, so a call too many or in another order fails: the library is
        // loaded by the press, then the model is opened, then the text is translated.
        QCOMPARE(Recorded(), (QStringList{"load fake_nllb", "nllb_init(model, spm.model)",
                                          "nllb_translate(model, it is a pretty dog, eng_Latn, zho_Hans, 1024)"}));
        QVERIFY(FForm->trans1->Active());
        QVERIFY(!QApplication::overrideCursor());
    }

    void translateKeys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("translates");
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        QTest::newRow("Return in the source") << "edtSource" << int(Qt::Key_Return) << none << true;
        // The keypad's Enter is a key code of its own and arrives with KeypadModifier set, so it
        // needs rows apart from Return.
        QTest::newRow("keypad Enter in the source")
            << "edtSource" << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
        // The window's shortcut takes the key before the field's own Return.
        QTest::newRow("Ctrl+Return in the source") << "edtSource" << int(Qt::Key_Return) << ctrl << true;
        QTest::newRow("Ctrl+Return in a path") << "edtModel" << int(Qt::Key_Return) << ctrl << true;
        QTest::newRow("Ctrl+Return in a list") << "cbbTarget" << int(Qt::Key_Return) << ctrl << true;
        QTest::newRow("Ctrl+Return on the button") << "btnTranslate" << int(Qt::Key_Return) << ctrl << true;
        QTest::newRow("Ctrl+keypad Enter in the target")
            << "edtTarget" << int(Qt::Key_Enter) << (ctrl | Qt::KeypadModifier) << true;
        // Return alone translates only from the source field; elsewhere it must do nothing.
        QTest::newRow("Return outside the source") << "edtSpmModel" << int(Qt::Key_Return) << none << false;
        QTest::newRow("Return in a list") << "cbbSource" << int(Qt::Key_Return) << none << false;
    }
    void translateKeys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, translates);
        PressInActiveWindow(focus, Qt::Key(key), modifiers);
        QCOMPARE(FBoxes, QStringList{});
        // Exactly one call is expected, so a key press handled both by the shortcut and by the
        // field's own Return would count 2 and fail.
        QCOMPARE(Recorded().filter("nllb_translate").size(), translates ? 1 : 0);
        QCOMPARE(FForm->edtTarget->text(), translates ? "eng_Latn>zho_Hans:it is a pretty dog" : "");
    }

    void translateKeysFollowTheRuleRefreshedRightBefore_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("targetIndex");
        QTest::addColumn<bool>("unnoticed");
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        QTest::newRow("Return, empty source") << "edtSource" << none << "" << 5 << false;
        QTest::newRow("Ctrl+Return, source of spaces") << "edtModel" << ctrl << " \t" << 5 << false;
        QTest::newRow("Ctrl+Return, no target language") << "edtSpmModel" << ctrl << "dog" << -1 << false;
        // Changed behind the update's back: the action still looks enabled, and
        // only the refresh before execution stops the translation.
        QTest::newRow("Return, source emptied unnoticed") << "edtSource" << none << "" << 5 << true;
        QTest::newRow("Ctrl+Return, source emptied unnoticed") << "cbbSource" << ctrl << "  " << 5 << true;
        QTest::newRow("Ctrl+Return, target cleared unnoticed") << "edtModel" << ctrl << "dog" << -1 << true;
    }
    void translateKeysFollowTheRuleRefreshedRightBefore()
    {
        QFETCH(QString, focus);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, source);
        QFETCH(int, targetIndex);
        QFETCH(bool, unnoticed);
        FForm->edtTarget->setText("earlier translation");
        // With signals blocked the edits below reach the widgets but not the window, which leaves
        // the action in its earlier state. The list type is written out because a line edit and a
        // combo box pointer have no common type to deduce.
        for (QWidget* input : std::initializer_list<QWidget*>{FForm->edtSource, FForm->cbbTarget})
            input->blockSignals(unnoticed);
        FForm->edtSource->setText(source);
        FForm->cbbTarget->setCurrentIndex(targetIndex);
        for (QWidget* input : std::initializer_list<QWidget*>{FForm->edtSource, FForm->cbbTarget})
            input->blockSignals(false);
        // The action is expected to be enabled exactly when the change went unnoticed: an empty
        // source set with signals on disables it at once, and with signals blocked it stays
        // enabled.
        QCOMPARE(FForm->actTranslate->isEnabled(), unnoticed);
        FBoxes.clear(); // a cleared list reports its unknown name; not the keys' doing
        PressInActiveWindow(focus, Qt::Key_Return, modifiers);
        QCOMPARE(FBoxes, QStringList{});
        // Nothing is recorded at all, so the press stops before the library is loaded.
        QCOMPARE(Recorded(), QStringList{});
        QCOMPARE(FForm->edtTarget->text(), "earlier translation");
        // For the unnoticed rows this shows that the key press itself refreshed the action, and
        // the button with it.
        QVERIFY(!FForm->actTranslate->isEnabled());
        QVERIFY(!FForm->btnTranslate->isEnabled());
    }

    void languagesChosenReachTheLibraryOnEveryPress_data()
    {
        QTest::addColumn<QString>("sourceName");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QString>("codes");
        QTest::newRow("Japanese target") << "English" << "Japanese" << "eng_Latn, jpn_Jpan";
        QTest::newRow("Portuguese to Russian") << "Portuguese" << "Russian" << "por_Latn, rus_Cyrl";
        QTest::newRow("German to Spanish") << "German" << "Spanish" << "deu_Latn, spa_Latn";
        QTest::newRow("same language") << "French" << "French" << "fra_Latn, fra_Latn";
    }
    void languagesChosenReachTheLibraryOnEveryPress()
    {
        QFETCH(QString, sourceName);
        QFETCH(QString, targetName);
        QFETCH(QString, codes);
        FForm->btnTranslate->click(); // opens the model with English to Chinese
        FForm->cbbSource->setCurrentText(sourceName);
        FForm->cbbTarget->setCurrentText(targetName);
        FForm->edtModel->setText("elsewhere"); // not applied once the model is open
        // The folder exists, so the second press could not fail merely because the new path is
        // missing.
        QVERIFY(QDir().mkdir("elsewhere"));
        FForm->btnTranslate->click();
        QCOMPARE(FBoxes, QStringList{});
        // Two presses but one nllb_init: an open model is used again, and only the languages are
        // read anew.
        QCOMPARE(Recorded().filter("nllb_init").size(), 1);
        QCOMPARE(Recorded().last(), "nllb_translate(model, it is a pretty dog, " + codes + ", 1024)");
        // replace() changes codes in place, so this has to come after the check that uses the
        // comma form. "eng_Latn, jpn_Jpan" becomes "eng_Latn>jpn_Jpan".
        QCOMPARE(FForm->edtTarget->text(), codes.replace(", ", ">") + ":it is a pretty dog");
    }

    void nonAsciiTextMakesTheRoundTrip()
    {
        // Covers characters of two, three and four bytes in UTF-8; the last one is also a
        // surrogate pair in a QString.
        const QString text = QStringLiteral("Grüße — 世界 🐕");
        FForm->edtSource->setText(text);
        FForm->btnTranslate->click();
        QCOMPARE(FForm->edtTarget->text(), "eng_Latn>zho_Hans:" + text);
    }

    // Line edits cut at 32767 characters by default: far past it, nothing is
    // lost on the way in (set or pasted) or out, and the translation is shown
    // from its beginning.
    void longTextsAreKeptWholeBothWays_data()
    {
        QTest::addColumn<bool>("pasted");
        QTest::newRow("set") << false;
        QTest::newRow("pasted") << true;
    }
    void longTextsAreKeptWholeBothWays()
    {
        QFETCH(bool, pasted);
        // Replaces the library from init(), which is possible because nothing is loaded before the
        // first press. The old folder is deleted by the assignment, so LibraryDirectory has to be
        // pointed at the new one.
        FLibraries = std::make_unique<TLibraryFolder>();
        FLibraries->Provide("libnllb.so", "fake_nllb_with_options");
        nllb::LibraryDirectory = U(FLibraries->Path());
        QString text;
        // Adds whole words until the text reaches at least 100000 characters. The running number
        // makes each word different, so a lost or repeated part cannot go unnoticed.
        for (int i = 0; text.size() < 100000; ++i)
            text += QStringLiteral("word%1 ").arg(i);
        // insert() adds at the cursor, so the prefilled sentence has to go first or it would
        // remain in the text.
        FForm->edtSource->clear();
        if (pasted)
            FForm->edtSource->insert(text);
        else
            FForm->edtSource->setText(text);
        QCOMPARE(FForm->edtSource->text().size(), text.size());
        FForm->btnTranslate->click();
        QCOMPARE(FBoxes, QStringList{});
        // The fake's prefix "eng_Latn>zho_Hans:" is 8 + 1 + 8 + 1 = 18 characters long.
        QCOMPARE(FForm->edtTarget->text().size(), text.size() + 18);
        QCOMPARE(FForm->edtTarget->text(), "eng_Latn>zho_Hans:" + text);
        // A cursor at 0 keeps the beginning of a long translation in view instead of its end.
        QCOMPARE(FForm->edtTarget->cursorPosition(), 0);
    }

    void sourceTextIsSentAsTyped()
    {
        FForm->edtSource->setText("  dog ");
        FForm->btnTranslate->click();
        // Blanks are ignored when deciding whether there is text, but are still sent. The three
        // spaces before "dog" are the separator's one and the two that were typed.
        QCOMPARE(Recorded().last(), "nllb_translate(model,   dog , eng_Latn, zho_Hans, 1024)");
    }

    void missingModelFilesNameTheirDownload_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("spmModel");
        QTest::addColumn<QString>("box");
        QTest::newRow("no model directory") << "missing" << "spm.model" << ModelMessage;
        // An empty path needs its own row because QDir takes it as the current directory, which
        // does exist.
        QTest::newRow("model path empty") << "" << "spm.model" << ModelMessage;
        QTest::newRow("model path of spaces") << "   " << "spm.model" << ModelMessage;
        // The path exists but is a file, so testing for mere existence would not be enough; the
        // spm row with a directory is the reverse case.
        QTest::newRow("model path is a file") << "spm.model" << "spm.model" << ModelMessage;
        // Tested as typed: " model" names no directory even though "model" exists.
        QTest::newRow("model path with a leading space") << " model" << "spm.model" << ModelMessage;
        QTest::newRow("no spm model") << "model" << "missing" << SpmModelMessage;
        QTest::newRow("spm model is a directory") << "model" << "model" << SpmModelMessage;
        QTest::newRow("spm path with a trailing space") << "model" << "spm.model " << SpmModelMessage;
        QTest::newRow("both missing: model first") << "missing" << "missing" << ModelMessage;
    }
    void missingModelFilesNameTheirDownload()
    {
        QFETCH(QString, model);
        QFETCH(QString, spmModel);
        QFETCH(QString, box);
        FForm->edtTarget->setText("earlier translation");
        FForm->edtModel->setText(model);
        FForm->edtSpmModel->setText(spmModel);
        FForm->btnTranslate->click();
        // One box per press, even when both paths are missing: the model is tested first and ends
        // the attempt.
        QCOMPARE(FBoxes, QStringList{box});
        QCOMPARE(FForm->edtTarget->text(), "earlier translation");
        QVERIFY(!FForm->trans1->Active());
        QCOMPARE(Recorded(), QStringList{}); // checked before the library is loaded
        QVERIFY(FForm->isEnabled());
    }

    void pathsAreTestedAsTypedAndHandedOnTrimmed()
    {
        // These entries carry the blanks in their names and stand beside the plain "model" and
        // "spm.model" from init(), so both the typed and the trimmed paths exist.
        QVERIFY(QDir().mkdir(" model\t"));
        MakeFile(" spm.model ");
        FForm->edtModel->setText(" model\t");
        FForm->edtSpmModel->setText(" spm.model ");
        FForm->btnTranslate->click();
        QCOMPARE(FBoxes, QStringList{});
        // The library and the translator's properties receive the trimmed names, though the blanks
        // counted in the test for existence.
        QCOMPARE(Recorded().filter("nllb_init"), QStringList{"nllb_init(model, spm.model)"});
        QCOMPARE(Q(FForm->trans1->Model()), "model");
        QCOMPARE(Q(FForm->trans1->SpmModel()), "spm.model");
    }

    void missingLibraryIsReportedThenFoundOnTheNextPress()
    {
        TLibraryFolder empty_folder;
        nllb::LibraryDirectory = U(empty_folder.Path());
        FForm->edtTarget->setText("earlier translation");
        FForm->btnTranslate->click();
        const QString path = empty_folder.Path() + "libnllb.so";
        // The box text is the full path, the loader's own reason for that path and the full stop
        // added for display.
        QCOMPARE(FBoxes, QStringList{"Can not load " + path + " " + NotFoundText(path) + "."});
        QCOMPARE(FForm->edtTarget->text(), "earlier translation");
        QVERIFY(!FForm->trans1->Active());
        // The busy cursor must be gone before the box appears, not merely after the press has
        // ended.
        QVERIFY(!FCursorBusyAtBox);
        QVERIFY(!QApplication::overrideCursor());

        // The same folder now holds the library. A failed load is not remembered, so the next
        // press succeeds without a restart and the count of boxes stays at 1.
        empty_folder.Provide("libnllb.so", "fake_nllb");
        FForm->btnTranslate->click();
        QCOMPARE(FBoxes.size(), 1);
        QCOMPARE(FForm->edtTarget->text(), "eng_Latn>zho_Hans:it is a pretty dog");
    }

    void messageEndingInExclamationMarkGetsNoFullStop()
    {
        FLibraries = std::make_unique<TLibraryFolder>();
        FLibraries->Provide("libnllb.so", "fake_nllb_no_uninit");
        nllb::LibraryDirectory = U(FLibraries->Path());
        FForm->btnTranslate->click();
        FForm->btnTranslate->click(); // tried again, failing the same way
        // Two equal boxes show that the second press tried the load again instead of going on with
        // a half-loaded library.
        QCOMPARE(FBoxes, (QStringList{"Load nllb_uninit failed!", "Load nllb_uninit failed!"}));
        QVERIFY(!FForm->trans1->Active());
    }

    void rejectedModelIsReportedAndRetried()
    {
        // The file has to exist, or the press would stop at the missing-file message and never
        // reach nllb_init.
        MakeFile("reject.spm.model");
        FForm->edtSpmModel->setText("reject.spm.model");
        FForm->btnTranslate->click();
        QCOMPARE(FBoxes, QStringList{"Failed to load translate model."});
        QVERIFY(!FForm->trans1->Active());
        // The changed path takes effect because no model is open yet; once one is open, path edits
        // are not applied.
        FForm->edtSpmModel->setText("spm.model");
        FForm->btnTranslate->click();
        QVERIFY(FForm->trans1->Active());
        QCOMPARE(Recorded().filter("nllb_init").size(), 2);
    }

    void errorBoxAppendsFullStopAfterCharactersAboveIt_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The rule compares the last character's code with that of the full stop, 0x2E. The hyphen
        // is 0x2D and gets none, the slash is 0x2F and gets one; the line break and the
        // exclamation mark lie below, letters and the Chinese characters above.
        QTest::newRow("letter") << "No Source Lang specified" << "No Source Lang specified.";
        QTest::newRow("exclamation mark") << "Load nllb_init failed!" << "Load nllb_init failed!";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("hyphen, below the full stop") << "a-" << "a-";
        QTest::newRow("slash, above the full stop") << "/lib/" << "/lib/.";
        QTest::newRow("line break") << "text\n" << "text\n";
        QTest::newRow("non-ASCII") << QStringLiteral("世界") << QStringLiteral("世界.");
        QTest::newRow("empty") << "" << "";
    }
    void errorBoxAppendsFullStopAfterCharactersAboveIt()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(Q(ErrorBoxText(U(message))), shown);
    }

    void errorEscapingAnEventReachesTheErrorBox()
    {
        TFailingReceiver receiver;
        QEvent event(QEvent::User);
        // sendEvent() delivers at once on this call stack, so the error has to be caught on the
        // way back through the application; otherwise it would leave the test function.
        QCoreApplication::sendEvent(&receiver, &event);
        QCOMPARE(FBoxes, QStringList{"Load nllb_init failed!"});
        // The application carries on.
        FForm->btnTranslate->click();
        QCOMPARE(FForm->edtTarget->text(), "eng_Latn>zho_Hans:it is a pretty dog");
    }

    // Errors that are not the translator's own type: a standard exception
    // shows its what() (read as UTF-8), anything else a fixed text; the same
    // from an event and from a window handler.
    void errorsOfOtherTypesReachTheErrorBox_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("standard exception") << "runtime_error" << QStringLiteral("disk full ü.");
        QTest::newRow("allocation failure") << "bad_alloc" << "std::bad_alloc.";
        QTest::newRow("not an exception") << "int" << "Unknown error.";
    }
    void errorsOfOtherTypesReachTheErrorBox()
    {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        // Raises the same failure twice, first out of an event and then out of RunHandler(), and
        // expects the same text from both.
        TFailingReceiver receiver([kind] { Raise(kind); });
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&receiver, &event);
        RunHandler([kind] { Raise(kind); });
        QCOMPARE(FBoxes, (QStringList{shown, shown}));
    }

    void closingTheWindowClosesTheModelBeforeTheLoaderShutsDown()
    {
        FForm->btnTranslate->click();
        // Drops the calls of the press, so that the list below holds only what closing the window
        // causes.
        fake_clear();
        FForm.reset();
        // The model has to be released before the library that holds nllb_uninit is unloaded.
        QCOMPARE(Recorded(), (QStringList{"nllb_uninit(model)", "unload fake_nllb"}));
        QVERIFY(!nllb::LibraryHandle);
        nllb::FinalizeLoader();
        QVERIFY(nllb::LibraryDirectory.empty());
        // Still two calls: finalising after the window has gone neither releases the model nor
        // unloads the library again.
        QCOMPARE(Recorded().size(), 2);
    }

    void libraryDirectoryIsTheLibFolderBesideTheProgram()
    {
        const QString directory = TranslatorLibraryDirectory();
        QVERIFY(directory.endsWith("/"));
        QVERIFY(QDir::isAbsolutePath(directory));
        // Canonical paths are compared because one folder can be written in several ways, with
        // ".." or through links.
        QCOMPARE(QDir(directory).canonicalPath(),
                 QDir(QCoreApplication::applicationDirPath() + "/../lib").canonicalPath());
    }

    // An installed program finds the library in the installed library folder;
    // a built one, or one whose installed folder lacks the library, in ../lib.
    void libraryDirectoryIsTheInstalledFolderWhenItHoldsTheLibrary_data()
    {
        QTest::addColumn<QString>("programDir");
        QTest::addColumn<QStringList>("libraryFiles");
        QTest::addColumn<QString>("expected");
        QTest::newRow("installed, multiarch folder")
            << "usr/bin" << QStringList{"usr/lib/x86_64-linux-gnu/libnllb.so"}
            << "usr/lib/x86_64-linux-gnu/";
        QTest::newRow("installed and built copies: the installed one")
            << "usr/bin"
            << QStringList{"usr/lib/x86_64-linux-gnu/libnllb.so", "usr/lib/libnllb.so"}
            << "usr/lib/x86_64-linux-gnu/";
        QTest::newRow("build tree")
            << "build/bin" << QStringList{"build/lib/libnllb.so"} << "build/lib/";
        // The installed folder exists here but holds another file, so the choice must depend on
        // the library file and not on the folder.
        QTest::newRow("installed folder without the library")
            << "usr/bin" << QStringList{"usr/lib/x86_64-linux-gnu/libother.so"} << "usr/lib/";
        // With nothing to find, the answer is still the build's folder, even though that folder
        // does not exist.
        QTest::newRow("no library anywhere: the build's folder")
            << "bin" << QStringList{} << "lib/";
    }
    void libraryDirectoryIsTheInstalledFolderWhenItHoldsTheLibrary()
    {
        QFETCH(QString, programDir);
        QFETCH(QStringList, libraryFiles);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(programDir));
        for (const QString& file : libraryFiles) {
            // Creates the parent folders first, since opening a file for writing does not create
            // them.
            QVERIFY(QDir(root.path()).mkpath(QFileInfo(file).path()));
            MakeFile(root.filePath(file));
        }
        // Relative to the program's folder: from usr/bin it leads to usr/lib/x86_64-linux-gnu. The
        // result is compared as plain text, so it must come back with ".." resolved and a slash at
        // the end.
        const QString installed_relative = "../lib/x86_64-linux-gnu";
        QCOMPARE(TranslatorLibraryDirectoryFor(root.filePath(programDir), installed_relative),
                 root.filePath(expected));
    }

private:
    // Shortcuts reach only the active window's focused control, as for a user.
    void PressInActiveWindow(const QString& AFocus, Qt::Key AKey, Qt::KeyboardModifiers AModifiers)
    {
        // Finds the control by object name, shows and activates the window, and waits until it is
        // active before giving focus, because hasFocus() is true only in an active window. A
        // failed check returns from this helper alone, so the caller runs on in a test already
        // marked as failed.
        auto* widget = FForm->findChild<QWidget*>(AFocus);
        QVERIFY(widget);
        FForm->show();
        FForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
        widget->setFocus();
        QVERIFY(widget->hasFocus());
        QTest::keyClick(widget, AKey, AModifiers);
    }

    // Creates an empty file, which the QFile destructor closes. A relative name lands in the
    // current directory, so init() has to change directory first.
    static void MakeFile(const QString& APath)
    {
        QFile file(APath);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // The box texts in the order they were raised since init() or the last clear().
    QStringList FBoxes;
    bool FCursorBusyAtBox = false;
    QString FStartDir;
    // Members are destroyed in reverse order, so a window left over would go before the library
    // folder, and that before the working folder.
    std::unique_ptr<QTemporaryDir> FWorkDir;
    std::unique_ptr<TLibraryFolder> FLibraries;
    std::unique_ptr<TFormMain> FForm;
};

// The program's own application object, so that its error handler is under test.
int main(int argc, char** argv)
{
    // Has to exist before any widget is created, and outlives the test object because locals are
    // destroyed in reverse order.
    TApplication application(argc, argv);
    TestMainWindow test;
    // qExec() returns 0 only when no test failed, which makes it fit as the exit code.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_main_window.moc"
