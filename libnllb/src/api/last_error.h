// The message nllb_last_error returns: one per thread, set by every C function
// that reports errors.
#pragma once

#include <cstdint>
#include <string>

namespace nllb {

// "" after a successful call.
void clear_last_error();
void set_last_error(std::string message);
const char* last_error();

// text followed by value in decimal. The exported functions compose their
// messages with it: the number formatting of the standard library, inlined
// into them, would add its tables to the library's exported symbols.
std::string with_number(const char* text, int64_t value);

}  // namespace nllb
