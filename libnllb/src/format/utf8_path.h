// Paths cross the library's boundary as UTF-8 on every system. POSIX keeps a
// path's bytes as they are; Windows names files in UTF-16, which these two
// convert to and from, so that a folder such as "Zoë/модели" opens through
// the wide-character API and never through the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nllb {

// Throws nllb::Error when utf8 is not well-formed UTF-8 (Windows cannot name
// such a file; on POSIX the bytes are taken as they are).
std::filesystem::path path_from_utf8(std::string_view utf8);

// The path as UTF-8 for messages; never throws for the path's content: a
// UTF-16 unit Windows allows but UTF-8 cannot carry (a lone surrogate)
// becomes U+FFFD.
std::string utf8_of(const std::filesystem::path& path);

}  // namespace nllb
