/*
 * Translates between the language codes that API clients use and the FLORES-200 codes, with one
 * constant table serving both directions. Incoming codes go through to_flores, which tries an
 * exact FLORES-200 code, then the API codes, then a short list of aliases, and passes on what it
 * does not know. Outgoing codes go through api_code, a lookup by FLORES-200 code. The searches are
 * linear and do not depend on the table being sorted. The tables are constant, so there is no
 * setup step and no required order of calls.
 */
#include "text/language_codes.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace nllb::text {
namespace {

// The short codes are those of LibreTranslate's language list (Chinese under
// its current "zh-Hans" / "zh-Hant"); every other language keeps its FLORES-200
// code. NLLB-200's tokenizer has Santali as sat_Beng although FLORES-200 writes
// sat_Olck; both are listed so that either token is named.
constexpr std::array<Language, 203> language_table = {{
    {"ace_Arab", "ace_Arab", "Acehnese (Arabic script)"},
    {"ace_Latn", "ace_Latn", "Acehnese (Latin script)"},
    {"acm_Arab", "acm_Arab", "Mesopotamian Arabic"},
    {"acq_Arab", "acq_Arab", "Ta'izzi-Adeni Arabic"},
    {"aeb_Arab", "aeb_Arab", "Tunisian Arabic"},
    {"afr_Latn", "afr_Latn", "Afrikaans"},
    {"ajp_Arab", "ajp_Arab", "South Levantine Arabic"},
    {"aka_Latn", "aka_Latn", "Akan"},
    {"als_Latn", "sq", "Albanian"},
    {"amh_Ethi", "amh_Ethi", "Amharic"},
    {"apc_Arab", "apc_Arab", "North Levantine Arabic"},
    {"arb_Arab", "ar", "Arabic"},
    {"ars_Arab", "ars_Arab", "Najdi Arabic"},
    {"ary_Arab", "ary_Arab", "Moroccan Arabic"},
    {"arz_Arab", "arz_Arab", "Egyptian Arabic"},
    {"asm_Beng", "asm_Beng", "Assamese"},
    {"ast_Latn", "ast_Latn", "Asturian"},
    {"awa_Deva", "awa_Deva", "Awadhi"},
    {"ayr_Latn", "ayr_Latn", "Central Aymara"},
    {"azb_Arab", "azb_Arab", "South Azerbaijani"},
    {"azj_Latn", "az", "Azerbaijani"},
    {"bak_Cyrl", "bak_Cyrl", "Bashkir"},
    {"bam_Latn", "bam_Latn", "Bambara"},
    {"ban_Latn", "ban_Latn", "Balinese"},
    {"bel_Cyrl", "bel_Cyrl", "Belarusian"},
    {"bem_Latn", "bem_Latn", "Bemba"},
    {"ben_Beng", "bn", "Bengali"},
    {"bho_Deva", "bho_Deva", "Bhojpuri"},
    {"bjn_Arab", "bjn_Arab", "Banjar (Arabic script)"},
    {"bjn_Latn", "bjn_Latn", "Banjar (Latin script)"},
    {"bod_Tibt", "bod_Tibt", "Standard Tibetan"},
    {"bos_Latn", "bos_Latn", "Bosnian"},
    {"bug_Latn", "bug_Latn", "Buginese"},
    {"bul_Cyrl", "bg", "Bulgarian"},
    {"cat_Latn", "ca", "Catalan"},
    {"ceb_Latn", "ceb_Latn", "Cebuano"},
    {"ces_Latn", "cs", "Czech"},
    {"cjk_Latn", "cjk_Latn", "Chokwe"},
    {"ckb_Arab", "ckb_Arab", "Central Kurdish"},
    {"crh_Latn", "crh_Latn", "Crimean Tatar"},
    {"cym_Latn", "cym_Latn", "Welsh"},
    {"dan_Latn", "da", "Danish"},
    {"deu_Latn", "de", "German"},
    {"dik_Latn", "dik_Latn", "Southwestern Dinka"},
    {"dyu_Latn", "dyu_Latn", "Dyula"},
    {"dzo_Tibt", "dzo_Tibt", "Dzongkha"},
    {"ell_Grek", "el", "Greek"},
    {"eng_Latn", "en", "English"},
    {"epo_Latn", "eo", "Esperanto"},
    {"est_Latn", "et", "Estonian"},
    {"eus_Latn", "eu", "Basque"},
    {"ewe_Latn", "ewe_Latn", "Ewe"},
    {"fao_Latn", "fao_Latn", "Faroese"},
    {"fij_Latn", "fij_Latn", "Fijian"},
    {"fin_Latn", "fi", "Finnish"},
    {"fon_Latn", "fon_Latn", "Fon"},
    {"fra_Latn", "fr", "French"},
    {"fur_Latn", "fur_Latn", "Friulian"},
    {"fuv_Latn", "fuv_Latn", "Nigerian Fulfulde"},
    {"gaz_Latn", "gaz_Latn", "West Central Oromo"},
    {"gla_Latn", "gla_Latn", "Scottish Gaelic"},
    {"gle_Latn", "ga", "Irish"},
    {"glg_Latn", "gl", "Galician"},
    {"grn_Latn", "grn_Latn", "Guarani"},
    {"guj_Gujr", "guj_Gujr", "Gujarati"},
    {"hat_Latn", "hat_Latn", "Haitian Creole"},
    {"hau_Latn", "hau_Latn", "Hausa"},
    {"heb_Hebr", "he", "Hebrew"},
    {"hin_Deva", "hi", "Hindi"},
    {"hne_Deva", "hne_Deva", "Chhattisgarhi"},
    {"hrv_Latn", "hrv_Latn", "Croatian"},
    {"hun_Latn", "hu", "Hungarian"},
    {"hye_Armn", "hye_Armn", "Armenian"},
    {"ibo_Latn", "ibo_Latn", "Igbo"},
    {"ilo_Latn", "ilo_Latn", "Ilocano"},
    {"ind_Latn", "id", "Indonesian"},
    {"isl_Latn", "isl_Latn", "Icelandic"},
    {"ita_Latn", "it", "Italian"},
    {"jav_Latn", "jav_Latn", "Javanese"},
    {"jpn_Jpan", "ja", "Japanese"},
    {"kab_Latn", "kab_Latn", "Kabyle"},
    {"kac_Latn", "kac_Latn", "Jingpho"},
    {"kam_Latn", "kam_Latn", "Kamba"},
    {"kan_Knda", "kan_Knda", "Kannada"},
    {"kas_Arab", "kas_Arab", "Kashmiri (Arabic script)"},
    {"kas_Deva", "kas_Deva", "Kashmiri (Devanagari script)"},
    {"kat_Geor", "kat_Geor", "Georgian"},
    {"kaz_Cyrl", "kaz_Cyrl", "Kazakh"},
    {"kbp_Latn", "kbp_Latn", "Kabiye"},
    {"kea_Latn", "kea_Latn", "Kabuverdianu"},
    {"khk_Cyrl", "khk_Cyrl", "Halh Mongolian"},
    {"khm_Khmr", "khm_Khmr", "Khmer"},
    {"kik_Latn", "kik_Latn", "Kikuyu"},
    {"kin_Latn", "kin_Latn", "Kinyarwanda"},
    {"kir_Cyrl", "ky", "Kyrgyz"},
    {"kmb_Latn", "kmb_Latn", "Kimbundu"},
    {"kmr_Latn", "kmr_Latn", "Northern Kurdish"},
    {"knc_Arab", "knc_Arab", "Central Kanuri (Arabic script)"},
    {"knc_Latn", "knc_Latn", "Central Kanuri (Latin script)"},
    {"kon_Latn", "kon_Latn", "Kikongo"},
    {"kor_Hang", "ko", "Korean"},
    {"lao_Laoo", "lao_Laoo", "Lao"},
    {"lij_Latn", "lij_Latn", "Ligurian"},
    {"lim_Latn", "lim_Latn", "Limburgish"},
    {"lin_Latn", "lin_Latn", "Lingala"},
    {"lit_Latn", "lt", "Lithuanian"},
    {"lmo_Latn", "lmo_Latn", "Lombard"},
    {"ltg_Latn", "ltg_Latn", "Latgalian"},
    {"ltz_Latn", "ltz_Latn", "Luxembourgish"},
    {"lua_Latn", "lua_Latn", "Luba-Kasai"},
    {"lug_Latn", "lug_Latn", "Ganda"},
    {"luo_Latn", "luo_Latn", "Luo"},
    {"lus_Latn", "lus_Latn", "Mizo"},
    {"lvs_Latn", "lv", "Latvian"},
    {"mag_Deva", "mag_Deva", "Magahi"},
    {"mai_Deva", "mai_Deva", "Maithili"},
    {"mal_Mlym", "mal_Mlym", "Malayalam"},
    {"mar_Deva", "mar_Deva", "Marathi"},
    {"min_Latn", "min_Latn", "Minangkabau"},
    {"mkd_Cyrl", "mkd_Cyrl", "Macedonian"},
    {"mlt_Latn", "mlt_Latn", "Maltese"},
    {"mni_Beng", "mni_Beng", "Meitei (Bengali script)"},
    {"mos_Latn", "mos_Latn", "Mossi"},
    {"mri_Latn", "mri_Latn", "Maori"},
    {"mya_Mymr", "mya_Mymr", "Burmese"},
    {"nld_Latn", "nl", "Dutch"},
    {"nno_Latn", "nno_Latn", "Norwegian Nynorsk"},
    {"nob_Latn", "nb", "Norwegian"},
    {"npi_Deva", "npi_Deva", "Nepali"},
    {"nso_Latn", "nso_Latn", "Northern Sotho"},
    {"nus_Latn", "nus_Latn", "Nuer"},
    {"nya_Latn", "nya_Latn", "Nyanja"},
    {"oci_Latn", "oci_Latn", "Occitan"},
    {"ory_Orya", "ory_Orya", "Odia"},
    {"pag_Latn", "pag_Latn", "Pangasinan"},
    {"pan_Guru", "pan_Guru", "Eastern Panjabi"},
    {"pap_Latn", "pap_Latn", "Papiamento"},
    {"pbt_Arab", "pbt_Arab", "Southern Pashto"},
    {"pes_Arab", "fa", "Persian"},
    {"plt_Latn", "plt_Latn", "Plateau Malagasy"},
    {"pol_Latn", "pl", "Polish"},
    {"por_Latn", "pt", "Portuguese"},
    {"prs_Arab", "prs_Arab", "Dari"},
    {"quy_Latn", "quy_Latn", "Ayacucho Quechua"},
    {"ron_Latn", "ro", "Romanian"},
    {"run_Latn", "run_Latn", "Rundi"},
    {"rus_Cyrl", "ru", "Russian"},
    {"sag_Latn", "sag_Latn", "Sango"},
    {"san_Deva", "san_Deva", "Sanskrit"},
    {"sat_Beng", "sat_Beng", "Santali"},
    {"sat_Olck", "sat_Olck", "Santali (Ol Chiki script)"},
    {"scn_Latn", "scn_Latn", "Sicilian"},
    {"shn_Mymr", "shn_Mymr", "Shan"},
    {"sin_Sinh", "sin_Sinh", "Sinhala"},
    {"slk_Latn", "sk", "Slovak"},
    {"slv_Latn", "sl", "Slovenian"},
    {"smo_Latn", "smo_Latn", "Samoan"},
    {"sna_Latn", "sna_Latn", "Shona"},
    {"snd_Arab", "snd_Arab", "Sindhi"},
    {"som_Latn", "som_Latn", "Somali"},
    {"sot_Latn", "sot_Latn", "Southern Sotho"},
    {"spa_Latn", "es", "Spanish"},
    {"srd_Latn", "srd_Latn", "Sardinian"},
    {"srp_Cyrl", "sr", "Serbian"},
    {"ssw_Latn", "ssw_Latn", "Swati"},
    {"sun_Latn", "sun_Latn", "Sundanese"},
    {"swe_Latn", "sv", "Swedish"},
    {"swh_Latn", "swh_Latn", "Swahili"},
    {"szl_Latn", "szl_Latn", "Silesian"},
    {"tam_Taml", "tam_Taml", "Tamil"},
    {"taq_Latn", "taq_Latn", "Tamasheq (Latin script)"},
    {"taq_Tfng", "taq_Tfng", "Tamasheq (Tifinagh script)"},
    {"tat_Cyrl", "tat_Cyrl", "Tatar"},
    {"tel_Telu", "tel_Telu", "Telugu"},
    {"tgk_Cyrl", "tgk_Cyrl", "Tajik"},
    {"tgl_Latn", "tl", "Tagalog"},
    {"tha_Thai", "th", "Thai"},
    {"tir_Ethi", "tir_Ethi", "Tigrinya"},
    {"tpi_Latn", "tpi_Latn", "Tok Pisin"},
    {"tsn_Latn", "tsn_Latn", "Tswana"},
    {"tso_Latn", "tso_Latn", "Tsonga"},
    {"tuk_Latn", "tuk_Latn", "Turkmen"},
    {"tum_Latn", "tum_Latn", "Tumbuka"},
    {"tur_Latn", "tr", "Turkish"},
    {"twi_Latn", "twi_Latn", "Twi"},
    {"tzm_Tfng", "tzm_Tfng", "Central Atlas Tamazight"},
    {"uig_Arab", "uig_Arab", "Uyghur"},
    {"ukr_Cyrl", "uk", "Ukrainian"},
    {"umb_Latn", "umb_Latn", "Umbundu"},
    {"urd_Arab", "ur", "Urdu"},
    {"uzn_Latn", "uzn_Latn", "Northern Uzbek"},
    {"vec_Latn", "vec_Latn", "Venetian"},
    {"vie_Latn", "vi", "Vietnamese"},
    {"war_Latn", "war_Latn", "Waray"},
    {"wol_Latn", "wol_Latn", "Wolof"},
    {"xho_Latn", "xho_Latn", "Xhosa"},
    {"ydd_Hebr", "ydd_Hebr", "Eastern Yiddish"},
    {"yor_Latn", "yor_Latn", "Yoruba"},
    {"yue_Hant", "yue_Hant", "Cantonese"},
    {"zho_Hans", "zh-Hans", "Chinese"},
    {"zho_Hant", "zh-Hant", "Chinese (traditional)"},
    {"zsm_Latn", "ms", "Malay"},
    {"zul_Latn", "zul_Latn", "Zulu"},}};

// Codes that older clients send for a language whose code has changed.
struct Alias {
    // Compared without regard to case, so one entry covers "pt-br", "pt-BR" and "PT-BR".
    std::string_view code;
    // Must be spelled exactly as in language_table: to_flores returns it as it stands, without
    // looking it up again.
    std::string_view flores;
};
// languages() does not list these codes. "pt-BR" becomes por_Latn, and api_code turns that into
// "pt", so a round trip gives a different code from the one sent. An alias equal to an API code of
// the table would have no effect, because to_flores searches the table first.
constexpr std::array<Alias, 3> aliases = {{
    {"zh", "zho_Hans"},
    {"zt", "zho_Hant"},
    {"pt-br", "por_Latn"},
}};

// The size test must come first: this form of std::equal takes no end for b and would read past it
// if b were shorter. It also rules out prefixes, so "zh" (2 characters) does not match "zh-Hans"
// (7) and is left for the aliases.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is defined only for EOF and values that fit unsigned char; where
               // char is signed, a non-ASCII byte in a client's code would be negative without the
               // cast.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The span covers the constant table itself, so it stays valid for the whole program. The table's
// size is written out and must be raised for a new language: one initialiser too many does not
// compile, whereas too few leave entries with empty strings at the end of this list.
std::span<const Language> languages() { return language_table; }

// Matches the FLORES-200 code alone, case included: "fra_Latn" is found, while "fr" and "FRA_LATN"
// give nullptr. A client's code therefore has to pass through to_flores first. The pointer refers
// to the constant table, so the caller may keep it and must not free it.
const Language* find_language(std::string_view flores) {
    const auto it = std::find_if(language_table.begin(), language_table.end(),
                                 [&](const Language& l) { return l.flores == flores; });
    // An array iterator need not be a plain pointer, so &*it makes one; the end test comes first
    // because end() must not be dereferenced.
    return it == language_table.end() ? nullptr : &*it;
}

// Goes from the strictest match to the loosest and stops at the first hit. "fra_Latn" returns at
// once, "FR" is found among the API codes as fra_Latn, "ZH" among the aliases as zho_Hans, and
// "xyz_Latn" comes back as given. The result is an owned string, independent of the lifetime of
// code. It is no proof that the table has the language; find_language on the result tells that.
std::string to_flores(std::string_view code) {
    if (find_language(code)) return std::string(code);
    // A language without a short code has its FLORES-200 code in this field too, so "ACE_LATN"
    // becomes ace_Latn here. Where there is a short code, just that one is compared: "FRA_LATN"
    // matches neither this loop nor the aliases and is returned unchanged.
    for (const auto& language : language_table)
        if (equal_ignoring_case(language.code, code)) return std::string(language.flores);
    for (const auto& alias : aliases)
        if (equal_ignoring_case(alias.code, code)) return std::string(alias.flores);
    return std::string(code);
}

// Undoes to_flores for the table's languages: "zho_Hans" gives "zh-Hans", and "ace_Latn" gives
// itself because both fields hold the same code.
std::string_view api_code(std::string_view flores) {
    const Language* language = find_language(flores);
    // For a code outside the table the caller's own view is returned, so the result is valid only
    // as long as the characters behind flores, whereas a table hit lasts for the whole program.
    // Copy the result if the argument is a temporary string.
    return language ? language->code : flores;
}

}  // namespace nllb::text
