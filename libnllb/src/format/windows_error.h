// Windows only: what a GetLastError code means, for messages.
#pragma once

#include <string>

namespace nllb {

// The system's text for the code (FormatMessageW) as UTF-8, without its
// final line break, followed by the code itself, which stays meaningful
// where the system has no text: "Access denied. (error 5)".
std::string windows_error_text(unsigned long code);

}  // namespace nllb
