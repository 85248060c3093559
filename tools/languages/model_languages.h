// The languages a model translates, as the programs name and list them.
#pragma once

#include <string>
#include <vector>

#include "api/translator.h"

namespace nllb::languages {

// The FLORES-200 codes of the code table (text/language_codes.h) that the
// model has a token for, in the table's order.
std::vector<std::string> model_languages(const Translator& translator);

// One line per language: the code clients use, the FLORES-200 code and the
// English name, in columns: "fr       fra_Latn  French\n".
std::string language_lines(const std::vector<std::string>& flores_codes);

}  // namespace nllb::languages
