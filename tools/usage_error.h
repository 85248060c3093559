// The error every command-line program raises for a command line it cannot
// run with: the program prints the message and its usage and exits with 2.
#pragma once

#include <stdexcept>

namespace nllb::tools {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace nllb::tools
