// The one table of language codes: FLORES-200 codes (the model's language
// tokens), the short codes LibreTranslate's API uses for the languages it has,
// and an English name for each language.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace nllb::text {

struct Language {
    std::string_view flores;  // FLORES-200 code, such as "fra_Latn"
    std::string_view code;    // the code shown to API clients: ISO 639-1 where
                              // LibreTranslate has one ("fr", "zh-Hans"), else flores
    std::string_view name;    // English name
};

// Every FLORES-200 language of NLLB-200, in the order of the code.
std::span<const Language> languages();

// The entry of a FLORES-200 code, or nullptr.
const Language* find_language(std::string_view flores);

// The FLORES-200 code a client's code stands for: an API code ("fr", case
// ignored), one of the older codes LibreTranslate clients still send ("zh",
// "zt", "pt-BR"), or a FLORES-200 code itself. Any other code comes back
// unchanged, so that a model's own language tokens stay usable and the model
// is the one that refuses what it lacks.
std::string to_flores(std::string_view code);

// The code an API client is shown for a FLORES-200 code (itself when the
// table has no shorter one).
std::string_view api_code(std::string_view flores);

}  // namespace nllb::text
