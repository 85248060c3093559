/*
 * Turns TMX files into memory entries and entries back into TMX. Reading picks one source variant
 * in each translation unit and pairs it with every other variant; a pair that cannot be used is
 * counted as skipped, while a file that is too large or not TMX throws. Writing goes out in steps:
 * the constructor writes the header, each add() one complete unit, and finish() the closing tags,
 * so they have to be called in that order. The owner travels in a property that both directions
 * share.
 */
#include "memory/tmx_file.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "documents/formats.h"
#include "documents/office_xml.h"
#include "text/language_codes.h"

namespace nllb::memory {
namespace {

// The owner of a key's pairs, as a property of its translation unit.
constexpr const char* owner_property = "x-nllb-owner";

// Works byte by byte; the unsigned char parameter matters because std::tolower is undefined for
// negative values, which a plain char above 127 can have.
std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower;
}

std::string variant_language(pugi::xml_node tuv) {
    const pugi::xml_attribute lang = tuv.attribute("xml:lang");
    return lang ? lang.value() : tuv.attribute("lang").value();  // TMX 1.1 wrote "lang"
}

// Inline elements that hold the original format's codes, not text.
bool is_code(pugi::xml_node node) {
    for (const char* name : {"bpt", "ept", "it", "ph", "ut"})
        if (std::strcmp(node.name(), name) == 0) return true;
    return false;
}

// Goes down into other inline elements, such as a highlight, and keeps their text in document
// order, but drops a code element with everything inside it. A missing <seg> is a null node
// without children and adds nothing.
void append_text(pugi::xml_node node, std::string& text) {
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
        else if (child.type() == pugi::node_element && !is_code(child)) append_text(child, text);
    }
}

std::string segment_text(pugi::xml_node tuv) {
    std::string text;
    append_text(tuv.child("seg"), text);
    return text;
}

// Text and attribute values escaped; a carriage return as a reference, since
// an XML reader turns a literal one into a line feed.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\r': out += "&#13;"; break;
            default: out.push_back(c);
        }
    }
}

}  // namespace

// Where the API code still has an underscore, as in ace_Arab, the tag becomes ace-Arab, a form
// flores_of_tmx_language reads back.
std::string tmx_language(std::string_view flores) {
    std::string tag(text::api_code(flores));
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

// Tries the most exact reading first and returns an empty string when none is known. The tag as
// written comes before its lowercase form because script codes carry capitals; the lowercase form
// then catches tags such as "FR".
std::string flores_of_tmx_language(std::string_view tag) {
    const auto known = [](const std::string& code) { return text::find_language(code) != nullptr; };
    // An API code ("fr", "zh-Hans", "pt-BR") or a FLORES-200 code itself.
    for (const std::string& code : {std::string(tag), lowercase(tag)}) {
        const std::string flores = text::to_flores(code);
        if (known(flores)) return flores;
    }
    // "ace-Arab": a FLORES-200 code written as a language tag.
    const std::size_t dash = tag.find('-');
    if (dash != std::string_view::npos) {
        std::string flores =
            lowercase(tag.substr(0, dash)) + "_" + std::string(tag.substr(dash + 1));
        // The underscore takes the dash's place, so offsets in tag and flores agree. "ACE-ARAB"
        // has its dash at 3 and becomes ace_ARAB, then ace_Arab. A tag ending in its dash has
        // nothing to recase and skips this.
        if (flores.size() > 1 + dash) {
            flores[dash + 1] =
                static_cast<char>(std::toupper(static_cast<unsigned char>(flores[dash + 1])));
            for (std::size_t i = dash + 2; i < flores.size(); ++i)
                flores[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(flores[i])));
        }
        if (known(flores)) return flores;
        // "fr-FR", "zh-TW": the language with its region left aside.
        const std::string primary = text::to_flores(lowercase(tag.substr(0, dash)));
        if (known(primary)) return primary;
    }
    return {};
}

TmxPairs read_tmx(std::string_view bytes) {
    if (bytes.size() > max_tmx_bytes)
        throw documents::FormatError("the TMX file is larger than " +
                                     std::to_string(max_tmx_bytes >> 20) + " MiB");
    pugi::xml_document xml;
    documents::load_xml(xml, bytes, "the TMX file", documents::DoctypeRule::name_only);
    const pugi::xml_node tmx = xml.document_element();
    if (std::strcmp(tmx.name(), "tmx") != 0 || !tmx.child("body"))
        throw documents::FormatError("the file is not TMX: it has no <tmx> element with a <body>");
    const std::string header_source = tmx.child("header").attribute("srclang").value();

    TmxPairs pairs;
    for (pugi::xml_node tu : tmx.child("body").children("tu")) {
        std::vector<pugi::xml_node> variants;
        for (pugi::xml_node tuv : tu.children("tuv")) variants.push_back(tuv);
        // One variant alone counts as one skipped pair; a unit with no variants counts as nothing.
        if (variants.size() < 2) {
            pairs.skipped += variants.empty() ? 0 : 1;
            continue;
        }
        std::string source_tag = tu.attribute("srclang").value();
        if (source_tag.empty() || source_tag == "*all*") source_tag = header_source;
        // If no variant matches the source tag, the first one serves as the source; if several
        // match, the last one does. Case is ignored, so srclang "EN" finds a variant marked "en".
        std::size_t source = 0;
        for (std::size_t v = 0; v < variants.size(); ++v)
            if (lowercase(variant_language(variants[v])) == lowercase(source_tag)) source = v;
        std::string owner;
        for (pugi::xml_node prop : tu.children("prop"))
            if (std::strcmp(prop.attribute("type").value(), owner_property) == 0)
                owner = prop.text().get();

        const std::string source_language =
            flores_of_tmx_language(variant_language(variants[source]));
        const std::string source_text = segment_text(variants[source]);
        // A unit with en as its source and fr and de beside it gives two entries, en to fr and en
        // to de, with the same source text and owner. An unknown source language makes all the
        // unit's pairs skipped.
        for (std::size_t v = 0; v < variants.size(); ++v) {
            if (v == source) continue;
            MemoryEntry entry{source_language,
                              flores_of_tmx_language(variant_language(variants[v])), source_text,
                              segment_text(variants[v]), owner};
            if (entry.source_language.empty() || entry.target_language.empty() ||
                entry_refusal(entry)) {
                ++pairs.skipped;
                continue;
            }
            pairs.entries.push_back(std::move(entry));
        }
    }
    return pairs;
}

// The header can say "*all*" because add() names the source language on every unit, which read_tmx
// looks at before the header.
TmxWriter::TmxWriter(std::function<void(std::string_view)> write) : write_(std::move(write)) {
    write_(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<tmx version=\"1.4\">\n"
        "  <header creationtool=\"nllb-translate\" creationtoolversion=\"1\" datatype=\"plaintext\""
        " segtype=\"sentence\" adminlang=\"en\" srclang=\"*all*\" o-tmf=\"nllb-memory\"/>\n"
        "  <body>\n");
}

void TmxWriter::add(const MemoryEntry& entry) {
    const std::string source = tmx_language(entry.source_language);
    std::string unit = "    <tu srclang=\"";
    append_escaped(unit, source);
    unit += "\">\n";
    // Left out when empty; read_tmx then finds no such property and gives the entry an empty owner
    // again.
    if (!entry.owner.empty()) {
        unit += "      <prop type=\"";
        unit += owner_property;
        unit += "\">";
        append_escaped(unit, entry.owner);
        unit += "</prop>\n";
    }
    // The source variant comes first. The pairs own their language tags, while the texts are views
    // into entry, which outlives the loop.
    for (const auto& [language, text] :
         {std::pair{source, std::string_view(entry.source)},
          std::pair{tmx_language(entry.target_language), std::string_view(entry.translation)}}) {
        unit += "      <tuv xml:lang=\"";
        append_escaped(unit, language);
        unit += "\"><seg>";
        append_escaped(unit, text);
        unit += "</seg></tuv>\n";
    }
    unit += "    </tu>\n";
    // The unit is handed over in one call, so the output grows by whole units.
    write_(unit);
}

void TmxWriter::finish() { write_("  </body>\n</tmx>\n"); }

}  // namespace nllb::memory
