// TMX 1.4b, the exchange format of translation memories: what
// nllb-translate --export writes and --import reads, so that a memory moves
// to and from the tools translators use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/translation_memory.h"

namespace nllb::memory {

// The largest TMX file read: its XML tree takes several times its size.
inline constexpr std::size_t max_tmx_bytes = std::size_t{256} << 20;

struct TmxPairs {
    std::vector<MemoryEntry> entries;
    // Pairs left out: a language NLLB-200 does not have, an empty segment,
    // or one the memory does not take (memory/translation_memory.h).
    std::size_t skipped = 0;
};

// The pairs of a TMX file: each translation unit's source variant (the
// unit's srclang, else the header's, else its first) paired with each of
// its other variants. Inline codes (bpt, ept, it, ph, ut) are left out of
// the segments' text. Throws documents::FormatError for a file that is not
// TMX, too large, or that breaks the XML rules every file read here follows
// (documents/office_xml.h: a document type may name the TMX DTD, which is
// never loaded, but may declare nothing).
TmxPairs read_tmx(std::string_view bytes);

// Writes a memory's pairs as TMX, piece by piece to write: the header, one
// translation unit per pair (a key's pairs marked with their owner), the end.
class TmxWriter {
public:
    explicit TmxWriter(std::function<void(std::string_view)> write);
    void add(const MemoryEntry& entry);
    void finish();

private:
    std::function<void(std::string_view)> write_;
};

// The language tag a TMX file names a FLORES-200 code with ("fr",
// "zh-Hans", "ace-Arab"), and the FLORES-200 code of a tag ("fr-FR" and
// "FR" give fra_Latn); empty for a tag of no NLLB-200 language.
std::string tmx_language(std::string_view flores);
std::string flores_of_tmx_language(std::string_view tag);

}  // namespace nllb::memory
