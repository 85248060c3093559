// The one exception type of the library's internals; the C ABI turns it into
// its documented failure values.
#pragma once

#include <stdexcept>
#include <string>

namespace nllb {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace nllb
