/*
 * Chooses the abbreviation list for a source language from fixed tables built at compile time. The
 * one public function compares the language code with five known codes and hands out a span over
 * the matching array, with English as the fallback, so a caller needs no error path and nothing is
 * copied. The arrays live for the whole program, so the span stays valid.
 */
#include "text/abbreviations.h"

#include <array>
#include <string_view>

namespace nllb::text {
namespace {

using namespace std::string_view_literals;

// Only abbreviations that usually stand before a capitalised word or a number
// are listed: one followed by a lowercase word never ends a sentence anyway,
// and words such as "etc." or "usw." end sentences too often to list.
constexpr std::array english = {
    "Mr."sv,   "Mrs."sv,  "Ms."sv,   "Dr."sv,   "Prof."sv, "Sr."sv,   "Jr."sv,   "St."sv,
    "Mt."sv,   "vs."sv,   "cf."sv,   "approx."sv, "Gen."sv, "Col."sv,  "Capt."sv, "Lt."sv,
    "Sgt."sv,  "Rev."sv,  "Gov."sv,  "Sen."sv,  "Rep."sv,  "Fig."sv,  "fig."sv,  "Vol."sv,
    "vol."sv,  "pp."sv,   "Jan."sv,  "Feb."sv,  "Apr."sv,  "Aug."sv,  "Sept."sv, "Sep."sv,
    "Oct."sv,  "Nov."sv,  "Dec."sv,
};

// The inner period of "EE. UU." also stands before a space and a capital, so "EE." is an entry of
// its own next to the full form.
constexpr std::array spanish = {
    "Sr."sv,   "Sra."sv,  "Srta."sv, "Sres."sv, "Dr."sv,   "Dra."sv,  "Prof."sv, "Lic."sv,
    "Ing."sv,  "Ud."sv,   "Uds."sv,  "Vd."sv,   "Vds."sv,  "p. ej."sv, "pág."sv, "núm."sv,
    "aprox."sv, "Av."sv,  "Avda."sv, "EE. UU."sv, "EE."sv, "Dña."sv,  "D."sv,    "Sto."sv,
    "Sta."sv,
};

constexpr std::array french = {
    "M."sv,    "MM."sv,   "Dr."sv,   "Pr."sv,   "Me."sv,   "p. ex."sv, "c.-à-d."sv, "cf."sv,
    "env."sv,  "av."sv,   "bd."sv,   "St."sv,   "Ste."sv,  "vol."sv,  "chap."sv, "éd."sv,
    "fig."sv,  "janv."sv, "févr."sv, "avr."sv,  "juil."sv, "sept."sv, "oct."sv,  "nov."sv,
    "déc."sv,
};

constexpr std::array german = {
    "Dr."sv,   "Prof."sv, "Hr."sv,   "Fr."sv,   "Nr."sv,   "z. B."sv, "d. h."sv, "u. a."sv,
    "bzw."sv,  "ca."sv,   "vgl."sv,  "ggf."sv,  "evtl."sv, "inkl."sv, "Str."sv,  "St."sv,
    "Abs."sv,  "Jh."sv,   "Mio."sv,  "Mrd."sv,  "Tel."sv,  "Bd."sv,   "Kap."sv,  "Abb."sv,
    "Jan."sv,  "Feb."sv,  "Apr."sv,  "Aug."sv,  "Sept."sv, "Okt."sv,  "Nov."sv,  "Dez."sv,
};

constexpr std::array portuguese = {
    "Sr."sv,   "Sra."sv,  "Srta."sv, "Dr."sv,   "Dra."sv,  "Prof."sv, "Profa."sv, "p. ex."sv,
    "ex."sv,   "pág."sv,  "Av."sv,   "Exmo."sv, "Exma."sv, "aprox."sv,
    "Sto."sv,  "Sta."sv,  "V. Exa."sv, "Exa."sv,
};

constexpr std::array russian = {
    "т. е."sv, "т. д."sv, "т. п."sv, "т. к."sv, "и др."sv, "гг."sv,   "см."sv,   "стр."sv,
    "ул."sv,   "пр."sv,   "проф."sv, "акад."sv, "им."sv,   "напр."sv, "тыс."sv,  "млн."sv,
    "млрд."sv, "руб."sv,  "коп."sv,  "обл."sv,  "доц."sv,  "св."sv,
};

}  // namespace

// Codes are compared exactly, case included: "spa_Latn" picks the Spanish table, while "es" or
// "spa_latn" falls through to English. A new table needs both an array above and a line here; the
// sv suffix on its entries makes the array hold std::string_view, which the conversion to the span
// requires.
std::span<const std::string_view> abbreviations(std::string_view language) {
    if (language == "spa_Latn") return spanish;
    if (language == "fra_Latn") return french;
    if (language == "deu_Latn") return german;
    if (language == "por_Latn") return portuguese;
    if (language == "rus_Cyrl") return russian;
    return english;
}

}  // namespace nllb::text
