// The failures of nllb-get-model: each message says what went wrong and, where
// it helps, what to do; the program exits with status 2 on any of them.
#pragma once

#include <stdexcept>
#include <string>

namespace nllb::get_model {

class FetchError : public std::runtime_error {
public:
    explicit FetchError(const std::string& message) : std::runtime_error(message) {}
};

// The archive itself is refused (unsafe, corrupt or absurdly large): fetching
// it again is the only remedy, so it is not kept.
class ArchiveError : public FetchError {
public:
    using FetchError::FetchError;
};

}  // namespace nllb::get_model
