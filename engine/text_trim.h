#pragma once

#include <string>
#include <string_view>

// Removes every leading and trailing character whose code is 32 or less (space
// and control characters). Other Unicode spaces such as U+00A0 stay.
std::u16string TrimText(std::u16string_view AText);
