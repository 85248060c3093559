// How the memory tells sentences apart: two sources are the same entry when
// they differ only in white space (runs of it, line breaks, spaces at the ends).
#pragma once

#include <string>
#include <string_view>

namespace nllb::memory {

// text (valid UTF-8) with every run of white space made one space and none
// at either end.
std::string normalise_white_space(std::string_view text);

}  // namespace nllb::memory
