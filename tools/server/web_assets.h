// The web page's files (tools/server/web), compiled into the program by
// tools/server/embed_web_assets.cmake.
#pragma once

#include <span>
#include <string_view>

namespace nllb::server {

struct WebAsset {
    std::string_view name;    // the file's name in tools/server/web
    std::string_view sha256;  // of the bytes, in lowercase hex
    std::string_view bytes;
};

// Every file, in the order CMake lists them.
std::span<const WebAsset> web_assets();

}  // namespace nllb::server
