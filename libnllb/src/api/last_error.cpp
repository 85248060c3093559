#include "api/last_error.h"

#include <utility>

namespace nllb {
namespace {

thread_local std::string message;

}  // namespace

void clear_last_error() { message.clear(); }

void set_last_error(std::string text) { message = std::move(text); }

const char* last_error() { return message.c_str(); }

std::string with_number(const char* text, int64_t value) { return text + std::to_string(value); }

}  // namespace nllb
