/*
 * Loads one regular file into a string, byte for byte, checking its size against the cap before
 * allocating memory for it.
 */
#include "format/text_file.h"

#include <fstream>
#include <system_error>

#include "error.h"
#include "format/utf8_path.h"

namespace nllb {

std::string read_text_file(const std::filesystem::path& path, uint64_t max_bytes) {
    std::error_code error;
    // With an error code passed in, a failed lookup returns false instead of throwing, so it ends
    // here too.
    if (!std::filesystem::is_regular_file(path, error))
        throw Error("missing file " + utf8_of(path));
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error) throw Error("cannot read " + utf8_of(path) + ": " + error.message());
    if (size > max_bytes)
        throw Error(utf8_of(path) + " is too large (" + std::to_string(size) + " bytes)");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot open " + utf8_of(path));
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // A file that shrank after it was measured gives a short count and is refused.
    if (static_cast<uint64_t>(in.gcount()) != size) throw Error("cannot read " + utf8_of(path));
    return text;
}

}  // namespace nllb
