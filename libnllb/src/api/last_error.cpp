#include "api/last_error.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tokenizer/utf8.h"

namespace nllb {
namespace {

thread_local std::string message;

constexpr std::size_t kQuotedBytes = 64;

}  // namespace

void clear_last_error() { message.clear(); }

void set_last_error(std::string text) { message = std::move(text); }

const char* last_error() { return message.c_str(); }

std::string quoted_argument(const char* value) {
    const std::size_t length = strnlen(value, kQuotedBytes + 1);
    std::string shown(value, std::min(length, kQuotedBytes));
    // A character cut at the end, like any invalid byte, becomes U+FFFD.
    shown = replace_invalid_utf8(shown);
    return "\"" + shown + (length > kQuotedBytes ? "...\"" : "\"");
}

std::string with_number(const char* text, int64_t value) { return text + std::to_string(value); }

}  // namespace nllb
