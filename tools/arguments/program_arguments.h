// A program's arguments as UTF-8 on every system.
#pragma once

#include <string>
#include <vector>

namespace nllb::cli {

// The arguments after the program's name. POSIX hands them over as they are;
// on Windows argv is in the ANSI code page, which cannot spell most names, so
// they are read from the wide-character command line instead.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace nllb::cli
