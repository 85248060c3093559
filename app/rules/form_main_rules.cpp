#include "form_main_rules.h"

#include "busy_indicator.h"
#include "download_messages.h"
#include "file_queries.h"
#include "general_error.h"
#include "language_table.h"
#include "text_trim.h"

namespace {

// Shows the busy indicator for the life of the scope, a raised error included.
class TBusyScope {
public:
    explicit TBusyScope(TBusyIndicator& AIndicator) : FIndicator(AIndicator) {
        FIndicator.ShowBusy();
    }
    ~TBusyScope() { FIndicator.ShowIdle(); }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    TBusyIndicator& FIndicator;
};

}  // namespace

TFormMainRules::TFormMainRules() {
    FTranslator.SetSourceLang(u"eng_Latn");
    FTranslator.SetTargetLang(u"zho_Hans");
    FTranslator.SetActive(false);
}

void TFormMainRules::FormCreate() {
    FSourceLang = u"eng_Latn";
    FTargetLang = u"zho_Hans";
    // The table must exist before the view selects the initial items: the
    // selections run the change handlers.
    FLangMap.clear();
    for (const TLanguage& language : LanguageTable) FLangMap.emplace(language.Name, language.Code);
}

std::u16string TFormMainRules::LanguageCode(std::u16string_view ADisplayName) const {
    const auto found = FLangMap.find(ADisplayName);
    if (found == FLangMap.end()) throw TGeneralError(u"Item not found");
    return found->second;
}

void TFormMainRules::cbbSourceChange(std::u16string_view ASelectedText) {
    FSourceLang = LanguageCode(ASelectedText);
}

void TFormMainRules::cbbTargetChange(std::u16string_view ASelectedText) {
    FTargetLang = LanguageCode(ASelectedText);
}

bool TFormMainRules::TranslateEnabled(std::u16string_view ASourceText,
                                      std::u16string_view ASourceSelected,
                                      std::u16string_view ATargetSelected) {
    return !TrimText(ASourceText).empty() && !ASourceSelected.empty() && !ATargetSelected.empty();
}

std::u16string TFormMainRules::actTranslateExecute(const std::u16string& AModelPath,
                                                   const std::u16string& ASpmModelPath,
                                                   const std::u16string& ASourceText,
                                                   TBusyIndicator& ABusy) {
    // The paths are tested as typed and handed to the translator trimmed.
    if (!DirectoryExists(AModelPath)) throw TGeneralError(MissingModelMessage());
    if (!FileExists(ASpmModelPath)) throw TGeneralError(MissingSpmModelMessage());
    FTranslator.SetSourceLang(FSourceLang);
    FTranslator.SetTargetLang(FTargetLang);
    FTranslator.SetModel(TrimText(AModelPath));
    FTranslator.SetSpmModel(TrimText(ASpmModelPath));
    const TBusyScope busy(ABusy);
    // Once open, the model stays open: later path changes are not applied,
    // while the language codes are applied on every execution.
    if (!FTranslator.Active()) FTranslator.SetActive(true);
    return FTranslator.Translate(ASourceText);
}
