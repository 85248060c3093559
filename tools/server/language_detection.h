// Which language a text is in, by CLD2 (Debian's libcld2: compact tables
// compiled into the library, nothing to download).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nllb::server {

struct DetectedLanguage {
    std::string flores;       // FLORES-200 code
    double confidence = 0.0;  // share of the text's letters, 0 to 100
};

// Up to three languages, most likely first; none when CLD2 recognises no
// language (digits only, too little text). Any bytes are accepted: invalid
// UTF-8 is cleaned first. With html, tags and entities are not read as words.
std::vector<DetectedLanguage> detect_languages(std::string_view text, bool html);

}  // namespace nllb::server
