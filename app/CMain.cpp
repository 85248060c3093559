#include "CMain.h"

#include "ui_CMain.h"

#include "FMXNllb.h"
#include "action_button.h"
#include "application.h"
#include "busy_cursor.h"
#include "download_messages.h"
#include "file_queries.h"
#include "general_error.h"
#include "model_files.h"
#include "text_trim.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>

#include <limits>
#include <utility>

namespace {

// Display names in the order the lists show them, with their FLORES-200 codes.
const std::pair<const char*, const char*> LanguageTable[] = {
    {"English", "eng_Latn"}, {"Spanish", "spa_Latn"}, {"French", "fra_Latn"},
    {"German", "deu_Latn"},  {"Russian", "rus_Cyrl"}, {"Chinese", "zho_Hans"},
    {"Japanese", "jpn_Jpan"}, {"Portuguese", "por_Latn"},
};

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

    trans1 = new TFMXTranslator(this);
    trans1->setObjectName(QStringLiteral("trans1"));
    trans1->SetSourceLang(QStringLiteral("eng_Latn"));
    trans1->SetTargetLang(QStringLiteral("zho_Hans"));
    trans1->SetActive(false);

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
    FSourceLang = QStringLiteral("eng_Latn");
    FTargetLang = QStringLiteral("zho_Hans");
    // The table must exist before the selections below: they run the change handlers.
    FLangMap.clear();
    for (const auto& [name, code] : LanguageTable)
        FLangMap.insert(QString::fromLatin1(name), QString::fromLatin1(code));
    cbbSource->setCurrentIndex(cbbSource->findText(QStringLiteral("English")));
    cbbTarget->setCurrentIndex(cbbTarget->findText(QStringLiteral("Chinese")));
}

QString TFormMain::LanguageCode(const QString& ADisplayName) const
{
    const auto found = FLangMap.constFind(ADisplayName);
    if (found == FLangMap.constEnd())
        throw TGeneralError(QStringLiteral("Item not found"));
    return *found;
}

void TFormMain::cbbSourceChange(QObject*)
{
    FSourceLang = LanguageCode(cbbSource->currentText());
}

void TFormMain::cbbTargetChange(QObject*)
{
    FTargetLang = LanguageCode(cbbTarget->currentText());
}

void TFormMain::actTranslateUpdate(QObject*)
{
    actTranslate->setEnabled(!TrimText(edtSource->text()).isEmpty()
                             && !cbbSource->currentText().isEmpty()
                             && !cbbTarget->currentText().isEmpty());
}

void TFormMain::actTranslateExecute(QObject*)
{
    // The paths are tested as typed and handed to the translator trimmed.
    if (!DirectoryExists(edtModel->text()))
        throw TGeneralError(MissingModelMessage());
    if (!FileExists(edtSpmModel->text()))
        throw TGeneralError(MissingSpmModelMessage());
    trans1->SetSourceLang(FSourceLang);
    trans1->SetTargetLang(FTargetLang);
    trans1->SetModel(TrimText(edtModel->text()));
    trans1->SetSpmModel(TrimText(edtSpmModel->text()));
    // Once open, the model stays open: later path changes are not applied,
    // while the language codes are applied on every execution.
    if (!trans1->Active()) {
        const TBusyCursor busy;
        trans1->SetActive(true);
    }
    QString translation;
    {
        const TBusyCursor busy;
        translation = trans1->Translate(edtSource->text());
    }
    edtTarget->setText(translation);
    // setText leaves the cursor, and so the view, at the end of the text.
    edtTarget->setCursorPosition(0);
}
