#pragma once

#include "FMXNllb.h"

#include <map>
#include <string>
#include <string_view>

class TBusyIndicator;

// The main window's behaviour without its toolkit: the language table and the
// chosen codes, the Translate action's enabled rule, the checks and messages
// of an execution and the translator it drives. The Qt window on Linux and the
// Win32 window on Windows are views over it: they read their controls, call
// the handler of the same name here and show the result. Handlers raise
// TGeneralError; the view's error handler shows it.
class TFormMainRules {
public:
    // The translator starts inactive, with "eng_Latn" and "zho_Hans".
    TFormMainRules();

    // The items the lists select at creation, after FormCreate.
    static constexpr std::u16string_view InitialSourceName = u"English";
    static constexpr std::u16string_view InitialTargetName = u"Chinese";

    // FormCreate's own part: the two codes and the language table. The view
    // then selects InitialSourceName and InitialTargetName in its lists (found
    // by searching their items), and their change handlers run as for a user.
    void FormCreate();

    // The selected text's code becomes the source (target) code. A name the
    // table does not hold raises "Item not found".
    void cbbSourceChange(std::u16string_view ASelectedText);
    void cbbTargetChange(std::u16string_view ASelectedText);

    // actTranslateUpdate: the action is enabled exactly when the source text,
    // trimmed, is not empty and both lists show a selected text.
    static bool TranslateEnabled(std::u16string_view ASourceText,
                                 std::u16string_view ASourceSelected,
                                 std::u16string_view ATargetSelected);

    // actTranslateExecute with the three fields as typed: checks the model
    // paths as typed, hands the codes and the trimmed paths to the translator,
    // opens the model the first time and returns the translation of
    // ASourceText for the target field. ABusy is shown while the library works.
    std::u16string actTranslateExecute(const std::u16string& AModelPath,
                                       const std::u16string& ASpmModelPath,
                                       const std::u16string& ASourceText, TBusyIndicator& ABusy);

    const std::u16string& SourceLangCode() const { return FSourceLang; }
    const std::u16string& TargetLangCode() const { return FTargetLang; }
    TFMXTranslator& Translator() { return FTranslator; }
    const TFMXTranslator& Translator() const { return FTranslator; }

private:
    std::u16string LanguageCode(std::u16string_view ADisplayName) const;

    std::map<std::u16string, std::u16string, std::less<>> FLangMap;
    std::u16string FSourceLang;
    std::u16string FTargetLang;
    // Declared last: destroyed first, so an open model is closed while the
    // rest of the window's state still exists.
    TFMXTranslator FTranslator;
};
