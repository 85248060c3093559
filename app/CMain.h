#pragma once

#include "form_main_rules.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class TFormMain;
}
class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The application's only window: choose two languages, type a text, name the
// model files and translate. A Qt view over TFormMainRules, which owns the
// rules and the translator; texts cross between them as UTF-16.
class TFormMain : public QWidget
{
    Q_OBJECT

public:
    explicit TFormMain(QWidget* AParent = nullptr);
    ~TFormMain() override;

    // Codes of the chosen languages, as the change handlers store them.
    QString SourceLangCode() const { return QString::fromStdU16String(FRules.SourceLangCode()); }
    QString TargetLangCode() const { return QString::fromStdU16String(FRules.TargetLangCode()); }

    const TFormMainRules& Rules() const { return FRules; }

    // Event handlers; each raises TGeneralError on failure.
    void FormCreate(QObject* ASender);
    void cbbSourceChange(QObject* ASender);
    void cbbTargetChange(QObject* ASender);
    void actTranslateUpdate(QObject* ASender);
    void actTranslateExecute(QObject* ASender);

    // The components of the layout.
    QLineEdit* edtSource;
    QLabel* lblSource;
    QLabel* lblSource1;
    QLineEdit* edtTarget;
    QComboBox* cbbSource;
    QLabel* lblSource2;
    QLabel* lblSource21;
    QComboBox* cbbTarget;
    QLabel* lblSource3;
    QLineEdit* edtModel;
    QPushButton* btnTranslate;
    QLabel* lbl1;
    QLineEdit* edtSpmModel;
    // The rules' translator.
    TFMXTranslator* trans1;
    QActionGroup* actlst1;
    QAction* actTranslate;

private:
    void ConnectHandlers();
    void ConnectTranslateKeys();
    void TranslateActionTriggered(QObject* ASender);
    std::unique_ptr<Ui::TFormMain> FUi;
    TFormMainRules FRules;
};
