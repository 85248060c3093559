#include "languages/model_languages.h"

#include <algorithm>

#include "error.h"
#include "text/language_codes.h"

namespace nllb::languages {

std::vector<std::string> model_languages(const Translator& translator) {
    std::vector<std::string> codes;
    for (const text::Language& language : text::languages()) {
        try {
            translator.check_language(language.flores);
            codes.emplace_back(language.flores);
        } catch (const Error&) {
            // the model lacks this language
        }
    }
    return codes;
}

std::string language_lines(const std::vector<std::string>& flores_codes) {
    std::string lines;
    for (const std::string& flores : flores_codes) {
        const text::Language* language = text::find_language(flores);
        std::string line(text::api_code(flores));
        // The longest API codes ("zh-Hant") and FLORES-200 codes ("ace_Arab")
        // fit their columns with a space to spare.
        line.resize(std::max<std::size_t>(line.size() + 1, 9), ' ');
        line += flores;
        line.resize(std::max<std::size_t>(line.size() + 1, 19), ' ');
        line += language ? language->name : flores;
        lines += line + '\n';
    }
    return lines;
}

}  // namespace nllb::languages
