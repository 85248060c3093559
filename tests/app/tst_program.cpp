// The program's own start and stop, as a user runs it: this test lives in a
// bin/ folder whose ../lib holds a recording fake libnllb.so and nothing
// else, runs RunProgram (what main does), translates once in the window the
// program shows and closes it. The fake's log must show the library found
// through the directory the program sets, and at exit the translator released
// (nllb_uninit) before the library is unloaded.
#include "CMain.h"
#include "error_box.h"
#include "fake_recorder.h"
#include "nllb.h"
#include "program.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

struct TSeen
{
    QString ModelDir;
    QString SpmFile;
    QString LibraryDirectory;
    QString Translation;
    QStringList Boxes;
} Seen;

// Runs inside the program's event loop, as the user would: the paths, one
// press of Translate, then the window closed.
void UseTheWindow()
{
    Seen.LibraryDirectory = QString::fromStdU16String(nllb::LibraryDirectory);
    TFormMain* form = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* candidate = qobject_cast<TFormMain*>(widget))
            form = candidate;
    if (!form) {
        QApplication::exit(3);
        return;
    }
    form->edtModel->setText(Seen.ModelDir);
    form->edtSpmModel->setText(Seen.SpmFile);
    form->btnTranslate->click();
    Seen.Translation = form->edtTarget->text();
    form->close(); // the last window: the event loop ends
}

void ScheduleUseOfTheWindow()
{
    QTimer::singleShot(0, UseTheWindow);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(ScheduleUseOfTheWindow)

int main(int argc, char** argv)
{
    SetErrorBoxPresenter([](const QString& AText) { Seen.Boxes << AText; });
    QTemporaryDir work;
    Seen.ModelDir = work.filePath("model");
    Seen.SpmFile = work.filePath("spm.model");
    QDir().mkpath(Seen.ModelDir);
    QFile spm(Seen.SpmFile);
    spm.open(QIODevice::WriteOnly);
    spm.close();

    const int exit_code = RunProgram(argc, argv);

    const QStringList expected_log{
        "load program_nllb",
        "nllb_init(" + Seen.ModelDir + ", " + Seen.SpmFile + ")",
        "nllb_translate(" + Seen.ModelDir + ", it is a pretty dog, eng_Latn, zho_Hans, 1024)",
        "nllb_uninit(" + Seen.ModelDir + ")",
        "unload program_nllb",
    };
    const QStringList log = QString::fromUtf8(fake_recorded()).split('\n', Qt::SkipEmptyParts);
    int failures = 0;
    const auto check = [&](bool AOk, const QString& AWhat) {
        if (!AOk) {
            std::fprintf(stderr, "FAIL: %s\n", qPrintable(AWhat));
            ++failures;
        }
    };
    check(exit_code == 0, QStringLiteral("exit code %1").arg(exit_code));
    check(Seen.Boxes.isEmpty(), "error boxes: " + Seen.Boxes.join(" | "));
    check(Seen.LibraryDirectory.endsWith("/lib/"), "library directory while running: " + Seen.LibraryDirectory);
    check(Seen.Translation == "eng_Latn>zho_Hans:it is a pretty dog", "translation: " + Seen.Translation);
    check(log == expected_log, "log:\n  " + log.join("\n  ") + "\nexpected:\n  " + expected_log.join("\n  "));
    check(!nllb::LibraryHandle && nllb::LibraryDirectory.empty(), "the loader was not shut down");
    if (failures == 0)
        std::printf("PASS: start, translation and stop in order\n");
    return failures == 0 ? 0 : 1;
}
