#include "CMain.h"

#include "ui_CMain.h"

#include "action_button.h"
#include "application.h"
#include "busy_cursor.h"
#include "language_table.h"
#include "model_files.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>

#include <limits>

namespace {

QString ToQString(std::u16string_view AText) {
    return QString(reinterpret_cast<const QChar*>(AText.data()), qsizetype(AText.size()));
}

} // namespace

TFormMain::TFormMain(QWidget* AParent) : QWidget(AParent), FUi(std::make_unique<Ui::TFormMain>())
{
    FUi->setupUi(this);
    edtSource = FUi->edtSource;
    lblSource = FUi->lblSource;
    lblSource1 = FUi->lblSource1;
    edtTarget = FUi->edtTarget;
    cbbSource = FUi->cbbSource;
    lblSource2 = FUi->lblSource2;
    lblSource21 = FUi->lblSource21;
    cbbTarget = FUi->cbbTarget;
    lblSource3 = FUi->lblSource3;
    edtModel = FUi->edtModel;
    btnTranslate = FUi->btnTranslate;
    lbl1 = FUi->lbl1;
    edtSpmModel = FUi->edtSpmModel;
    actlst1 = FUi->actlst1;
    actTranslate = FUi->actTranslate;
    // The names nllb-get-model fetches the files under.
    edtModel->setText(QString::fromUtf8(nllb::model_files::model_directory_name));
    edtSpmModel->setText(QString::fromUtf8(nllb::model_files::spm_file_name));
    // A line edit keeps 32767 characters unless told otherwise and silently
    // drops the rest; a text and its translation may be of any length.
    for (QLineEdit* edit : {edtSource, edtTarget})
        edit->setMaxLength(std::numeric_limits<int>::max());
    // Labels keep their default 120 x 17 unless the font needs more room for
    // the text, which would otherwise be cut off.
    for (QLabel* label : findChildren<QLabel*>())
        label->resize(qMax(label->width(), label->sizeHint().width()), label->height());

    trans1 = &FRules.Translator();
    // The lists' items are the rules' language table.
    for (QComboBox* list : {cbbSource, cbbTarget}) {
        list->clear();
        for (const TLanguage& language : LanguageTable) list->addItem(ToQString(language.Name));
        list->setCurrentIndex(-1);
    }

    BindButtonToAction(btnTranslate, actTranslate);
    ConnectTranslateKeys();
    ConnectHandlers();
    FormCreate(this);
    actTranslateUpdate(actTranslate);
}

TFormMain::~TFormMain() = default;

void TFormMain::ConnectHandlers()
{
    // Each handler gets the object its event belongs to; errors it raises go to
    // the application's one error handler right there.
    const auto on_event = [this](auto* ASource, auto ASignal, QObject* AEventSender,
                                 void (TFormMain::*AHandler)(QObject*)) {
        connect(ASource, ASignal, this, [this, AEventSender, AHandler] {
            RunHandler([&] { (this->*AHandler)(AEventSender); });
        });
    };
    on_event(cbbSource, &QComboBox::currentIndexChanged, cbbSource, &TFormMain::cbbSourceChange);
    on_event(cbbTarget, &QComboBox::currentIndexChanged, cbbTarget, &TFormMain::cbbTargetChange);
    // The action's state follows every input it depends on.
    on_event(edtSource, &QLineEdit::textChanged, actTranslate, &TFormMain::actTranslateUpdate);
    on_event(cbbSource, &QComboBox::currentIndexChanged, actTranslate, &TFormMain::actTranslateUpdate);
    on_event(cbbTarget, &QComboBox::currentIndexChanged, actTranslate, &TFormMain::actTranslateUpdate);
    on_event(actTranslate, &QAction::triggered, actTranslate, &TFormMain::TranslateActionTriggered);
}

void TFormMain::ConnectTranslateKeys()
{
    // The keys trigger the action just as the button does, so the refresh right
    // before execution and the enabled rule hold for them too.
    // The source field holds a single line: Return has no line break to insert.
    connect(edtSource, &QLineEdit::returnPressed, actTranslate, &QAction::trigger);
    // Ctrl+Return from any control; keypad Enter is the same key to the user.
    actTranslate->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    actTranslate->setShortcutContext(Qt::WindowShortcut);
    // An action's shortcut is live only in the windows it was added to.
    addAction(actTranslate);
}

void TFormMain::TranslateActionTriggered(QObject* ASender)
{
    // The state is refreshed once more right before execution.
    actTranslateUpdate(ASender);
    if (actTranslate->isEnabled())
        actTranslateExecute(ASender);
}

void TFormMain::FormCreate(QObject*)
{
    FRules.FormCreate();
    cbbSource->setCurrentIndex(cbbSource->findText(ToQString(TFormMainRules::InitialSourceName)));
    cbbTarget->setCurrentIndex(cbbTarget->findText(ToQString(TFormMainRules::InitialTargetName)));
}

void TFormMain::cbbSourceChange(QObject*)
{
    FRules.cbbSourceChange(cbbSource->currentText().toStdU16String());
}

void TFormMain::cbbTargetChange(QObject*)
{
    FRules.cbbTargetChange(cbbTarget->currentText().toStdU16String());
}

void TFormMain::actTranslateUpdate(QObject*)
{
    actTranslate->setEnabled(TFormMainRules::TranslateEnabled(
        edtSource->text().toStdU16String(), cbbSource->currentText().toStdU16String(),
        cbbTarget->currentText().toStdU16String()));
}

void TFormMain::actTranslateExecute(QObject*)
{
    TBusyCursor busy;
    const std::u16string translation = FRules.actTranslateExecute(
        edtModel->text().toStdU16String(), edtSpmModel->text().toStdU16String(),
        edtSource->text().toStdU16String(), busy);
    edtTarget->setText(QString::fromStdU16String(translation));
    // setText leaves the cursor, and so the view, at the end of the text.
    edtTarget->setCursorPosition(0);
}
