/*
 * Turns CLD2's guess about a text into FLORES-200 codes with a percentage each. The text is cut to
 * a bounded length, repaired to valid UTF-8 and summarised by CLD2 into at most three languages.
 * Each of these is translated through a local table first and the shared code table second, and is
 * dropped when neither knows it. Choosing a single language is then a matter of walking that list
 * with the caller's predicate. There is no shared mutable state.
 */
#include "languages/language_detection.h"

#include <cld2/public/compact_lang_det.h>

#include <utility>

#include "text/language_codes.h"
#include "text/utf8.h"

// Declared in CLD2's internal lang_script.h, which includes headers Debian
// does not ship; the function is exported by libcld2.
namespace CLD2 {
const char* LanguageCode(Language lang);
}

namespace nllb::languages {
namespace {

// CLD2 reads a few kilobytes at most before its answer settles; a cap keeps an
// enormous text from costing more.
constexpr std::size_t max_detection_bytes = 64 * 1024;

// CLD2's codes that are neither LibreTranslate's nor FLORES-200 codes.
struct Cld2Code {
    std::string_view cld2;
    std::string_view flores;
};
// Searched before the shared code table, so an entry here wins over whatever to_flores would
// return. Some keys are codes CLD2 kept from older usage, such as "iw" for Hebrew and "jw" for
// Javanese.
constexpr Cld2Code cld2_codes[] = {
    {"af", "afr_Latn"}, {"am", "amh_Ethi"}, {"as", "asm_Beng"}, {"ay", "ayr_Latn"},
    {"be", "bel_Cyrl"}, {"bo", "bod_Tibt"}, {"bs", "bos_Latn"}, {"ceb", "ceb_Latn"},
    {"cy", "cym_Latn"}, {"dz", "dzo_Tibt"}, {"ee", "ewe_Latn"}, {"fj", "fij_Latn"},
    {"fo", "fao_Latn"}, {"gd", "gla_Latn"}, {"gn", "grn_Latn"}, {"gu", "guj_Gujr"},
    {"ha", "hau_Latn"}, {"hr", "hrv_Latn"}, {"ht", "hat_Latn"}, {"hy", "hye_Armn"},
    {"ig", "ibo_Latn"}, {"is", "isl_Latn"}, {"iw", "heb_Hebr"}, {"jw", "jav_Latn"},
    {"ka", "kat_Geor"}, {"kk", "kaz_Cyrl"}, {"km", "khm_Khmr"}, {"kn", "kan_Knda"},
    {"ku", "kmr_Latn"}, {"lb", "ltz_Latn"}, {"lg", "lug_Latn"}, {"ln", "lin_Latn"},
    {"lo", "lao_Laoo"}, {"mg", "plt_Latn"}, {"mi", "mri_Latn"}, {"mk", "mkd_Cyrl"},
    {"ml", "mal_Mlym"}, {"mn", "khk_Cyrl"}, {"mr", "mar_Deva"}, {"mt", "mlt_Latn"},
    {"my", "mya_Mymr"}, {"ne", "npi_Deva"}, {"no", "nob_Latn"}, {"ny", "nya_Latn"},
    {"oc", "oci_Latn"}, {"om", "gaz_Latn"}, {"or", "ory_Orya"}, {"pa", "pan_Guru"},
    {"ps", "pbt_Arab"}, {"qu", "quy_Latn"}, {"rw", "kin_Latn"}, {"sa", "san_Deva"},
    {"sd", "snd_Arab"}, {"si", "sin_Sinh"}, {"sm", "smo_Latn"}, {"sn", "sna_Latn"},
    {"so", "som_Latn"}, {"st", "sot_Latn"}, {"su", "sun_Latn"}, {"sw", "swh_Latn"},
    {"ta", "tam_Taml"}, {"te", "tel_Telu"}, {"tg", "tgk_Cyrl"}, {"ti", "tir_Ethi"},
    {"tk", "tuk_Latn"}, {"tt", "tat_Cyrl"}, {"ug", "uig_Arab"}, {"uz", "uzn_Latn"},
    {"wo", "wol_Latn"}, {"xh", "xho_Latn"}, {"yi", "ydd_Hebr"}, {"yo", "yor_Latn"},
    {"zu", "zul_Latn"}, {"ts", "tso_Latn"}, {"tn", "tsn_Latn"},
};

std::string flores_of(std::string_view cld2_code) {
    for (const auto& entry : cld2_codes)
        if (entry.cld2 == cld2_code) return std::string(entry.flores);
    // The converted code is looked up again because only a code found in the language table may
    // leave this function. An empty string tells the caller to skip the language.
    std::string flores = text::to_flores(cld2_code);
    return text::find_language(flores) ? flores : std::string();
}

}  // namespace

std::vector<DetectedLanguage> detect_languages(std::string_view text, bool html) {
    // The cut comes first, so only the part CLD2 will see is repaired. The repaired copy has to
    // outlive the call below, which reads its bytes by pointer. The cap also keeps its size well
    // within the int that CLD2 takes.
    const std::string clean =
        replace_invalid_utf8(text.substr(0, utf8_prefix_length(text, max_detection_bytes)));
    CLD2::Language languages[3];
    int percents[3] = {0, 0, 0};
    int text_bytes = 0;
    bool reliable = false;
    // CLD2 reports its languages by falling share and fills slots it has no use for with
    // UNKNOWN_LANGUAGE.
    CLD2::ExtDetectLanguageSummary(clean.data(), static_cast<int>(clean.size()),
                                   /*is_plain_text=*/!html, languages, percents, &text_bytes,
                                   &reliable);
    std::vector<DetectedLanguage> detected;
    for (int i = 0; i < 3; ++i) {
        // Skips the slot and does not end the loop, so a later usable language is still reported.
        if (languages[i] == CLD2::UNKNOWN_LANGUAGE || percents[i] <= 0) continue;
        std::string flores = flores_of(CLD2::LanguageCode(languages[i]));
        if (flores.empty()) continue;
        bool seen = false;
        // Several CLD2 languages can map to one FLORES-200 code. Their shares are added up in the
        // first entry, so 40 and 25 percent become a single entry of 65, and a code appears once
        // in the result.
        for (auto& earlier : detected)
            if (earlier.flores == flores) {
                earlier.confidence += percents[i];
                seen = true;
            }
        if (!seen) detected.push_back({std::move(flores), static_cast<double>(percents[i])});
    }
    return detected;
}

std::optional<DetectedLanguage> detect_language(std::string_view text, bool html,
                                                const std::function<bool(std::string_view)>& has) {
    // The range-for keeps the returned vector alive for the whole loop, so moving an element out
    // of it is valid. The predicate is asked in list order and no further than the first match,
    // whose confidence is returned unchanged.
    for (DetectedLanguage& language : detect_languages(text, html))
        if (has(language.flores)) return std::move(language);
    return std::nullopt;
}

}  // namespace nllb::languages
