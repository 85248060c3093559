#pragma once

#include <array>
#include <string_view>

// The languages the window offers: display names in the order both lists show
// them, with their FLORES-200 codes.
struct TLanguage {
    std::u16string_view Name;
    std::u16string_view Code;
};

inline constexpr std::array<TLanguage, 8> LanguageTable{{
    {u"English", u"eng_Latn"},
    {u"Spanish", u"spa_Latn"},
    {u"French", u"fra_Latn"},
    {u"German", u"deu_Latn"},
    {u"Russian", u"rus_Cyrl"},
    {u"Chinese", u"zho_Hans"},
    {u"Japanese", u"jpn_Jpan"},
    {u"Portuguese", u"por_Latn"},
}};
