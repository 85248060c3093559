#pragma once

#include <string>
#include <string_view>

// The engine's text is UTF-16 (std::u16string); the translation library and
// the POSIX file system speak UTF-8. These two convert between them.

// A character that UTF-16 cannot hold alone (an unpaired surrogate) becomes
// U+FFFD, so the result is always valid UTF-8.
std::string ToUtf8(std::u16string_view AText);

// Each malformed or cut-off sequence becomes one U+FFFD (per maximal invalid
// part, as Unicode recommends); a zero byte is a character like any other.
std::u16string FromUtf8(std::string_view AText);
