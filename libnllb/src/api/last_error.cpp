#include "api/last_error.h"

#include <cstddef>
#include <algorithm>
#include <cstring>

namespace nllb {
namespace {

// A fixed buffer, not a std::string: a thread_local with a destructor makes
// the C++ runtime keep the library loaded until the thread ends, so dlclose
// could not unload it. Longer messages are cut at a character boundary.
constexpr std::size_t message_capacity = 2048;
thread_local char message[message_capacity];

}  // namespace

void clear_last_error() { message[0] = '\0'; }

void set_last_error(std::string text) {
    std::size_t length = std::min(text.size(), message_capacity - 1);
    // Back off continuation bytes so that a cut leaves valid UTF-8.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
}

const char* last_error() { return message; }

std::string with_number(const char* text, int64_t value) { return text + std::to_string(value); }

}  // namespace nllb
