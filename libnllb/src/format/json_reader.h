// A small, bounded JSON reader for the two JSON files of a model directory:
// config.json (a flat object) and shared_vocabulary.json (an array of strings).
// Input is untrusted: nesting depth is limited, numbers must fit a double,
// strings must be valid UTF-8 and escapes complete; any fault throws nllb::Error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nllb {

struct JsonScalar {
    enum class Kind { null, boolean, number, string, nested };  // nested: an array or object value
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
};

// Nesting deeper than this is rejected rather than recursed into.
inline constexpr int max_json_depth = 64;

// The members of a top-level object in file order; nested values are checked
// for syntax and reported as Kind::nested.
std::vector<std::pair<std::string, JsonScalar>> parse_json_object(std::string_view text);

// A top-level array whose elements must all be strings (\uXXXX escapes,
// surrogate pairs included, decoded to UTF-8).
std::vector<std::string> parse_json_string_array(std::string_view text);

}  // namespace nllb
