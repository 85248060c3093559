// Which language a text is in, by CLD2 (Debian's libcld2: compact tables
// compiled into the library, nothing to download).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nllb::languages {

struct DetectedLanguage {
    std::string flores;       // FLORES-200 code
    double confidence = 0.0;  // share of the text's letters, 0 to 100
};

// Up to three languages, most likely first; none when CLD2 recognises no
// language (digits only, too little text). Any bytes are accepted: invalid
// UTF-8 is cleaned first. With html, tags and entities are not read as words.
std::vector<DetectedLanguage> detect_languages(std::string_view text, bool html);

// The most likely of text's languages that has (given a FLORES-200 code)
// takes, such as a model's; nothing when CLD2 names none of them.
std::optional<DetectedLanguage> detect_language(std::string_view text, bool html,
                                                const std::function<bool(std::string_view)>& has);

}  // namespace nllb::languages
