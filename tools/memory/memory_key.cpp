/*
 * Scans once by code point, holding each run of white space back until a visible character
 * follows, so runs at the ends vanish and inner ones become one space: " a \n b " gives "a b".
 */
#include "memory/memory_key.h"

#include "text/characters.h"

namespace nllb::memory {

std::string normalise_white_space(std::string_view text) {
    std::string normalised;
    normalised.reserve(text.size());
    bool space_pending = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const text::CodePoint c = text::code_point_at(text, pos);
        if (text::is_white_space(c.value)) {
            space_pending = !normalised.empty();
        } else {
            if (space_pending) normalised.push_back(' ');
            space_pending = false;
            normalised.append(text.substr(pos, c.length));
        }
        pos += c.length;
    }
    return normalised;
}

}  // namespace nllb::memory
