/*
 * Converts between UTF-8 strings and native paths, with one pair of functions per platform. The
 * Windows pair works one code point at a time and is strict on the way in but replaces what it
 * cannot express on the way out, so building an error message does not fail over a strange name.
 * Elsewhere the bytes pass through unchecked.
 */
#include "format/utf8_path.h"

#include "error.h"
#include "text/utf8.h"

namespace nllb {

#if defined(_WIN32)

namespace {

// Uses the shortest form, with six bits in each trailing byte: U+00EB becomes C3 AB. utf8_of
// replaces lone surrogates before they get here.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) {
    std::wstring wide;
    wide.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Utf8Char c = decode_utf8(utf8, pos);
        // A length of 0 marks a malformed sequence; going on would also leave pos where it is and
        // loop forever.
        if (c.length == 0)
            throw Error("path is not valid UTF-8 at byte " + std::to_string(pos) + ": " +
                        replace_invalid_utf8(utf8));
        // Code points past 16 bits need a surrogate pair: U+1F600 leaves 0xF600, which splits into
        // D83D and DE00.
        if (c.value >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((c.value - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((c.value - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(c.value);
        }
        pos += c.length;
    }
    return std::filesystem::path(std::move(wide));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t unit = wide[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
            // Skips the low half, already used; the loop's own increment passes the high one.
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

#else

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

std::string utf8_of(const std::filesystem::path& path) { return path.native(); }

#endif

}  // namespace nllb
