// The language code table: client codes to FLORES-200 and back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/language_codes.h"

namespace {

using nllb::text::api_code;
using nllb::text::to_flores;

TEST(LanguageCodes, ClientCodesMapToFlores) {
    const struct {
        const char* code;
        const char* flores;
    } cases[] = {
        {"en", "eng_Latn"},      {"FR", "fra_Latn"},     {"zh-Hans", "zho_Hans"},
        {"zh-hant", "zho_Hant"}, {"zh", "zho_Hans"},     {"zt", "zho_Hant"},
        {"pt-BR", "por_Latn"},   {"nb", "nob_Latn"},     {"fa", "pes_Arab"},
        {"deu_Latn", "deu_Latn"}, {"swh_Latn", "swh_Latn"},
        // Unknown codes pass through for the model to judge.
        {"qaa_Latn", "qaa_Latn"}, {"xx", "xx"},          {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_flores(c.code), c.flores) << c.code;
}

TEST(LanguageCodes, ApiCodeIsShortWhereLibreTranslateHasOne) {
    EXPECT_EQ(api_code("eng_Latn"), "en");
    EXPECT_EQ(api_code("zho_Hant"), "zh-Hant");
    EXPECT_EQ(api_code("swh_Latn"), "swh_Latn");
    EXPECT_EQ(api_code("qaa_Latn"), "qaa_Latn");
}

// A code shown twice would send two languages to one model token.
TEST(LanguageCodes, EveryCodeNamesOneLanguageAndComesBack) {
    std::set<std::string_view> floreses, codes;
    for (const auto& language : nllb::text::languages()) {
        EXPECT_TRUE(floreses.insert(language.flores).second) << language.flores;
        EXPECT_TRUE(codes.insert(language.code).second) << language.code;
        EXPECT_FALSE(language.name.empty()) << language.flores;
        EXPECT_EQ(to_flores(language.code), language.flores);
        EXPECT_EQ(api_code(language.flores), language.code);
    }
}

}  // namespace
