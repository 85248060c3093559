#include "format/text_file.h"

#include <fstream>
#include <system_error>

#include "error.h"

namespace nllb {

std::string read_text_file(const std::filesystem::path& path, uint64_t max_bytes) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) throw Error("missing file " + path.string());
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error) throw Error("cannot read " + path.string() + ": " + error.message());
    if (size > max_bytes) throw Error(path.string() + " is too large (" + std::to_string(size) + " bytes)");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot open " + path.string());
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(in.gcount()) != size) throw Error("cannot read " + path.string());
    return text;
}

}  // namespace nllb
