// A refused request: the HTTP status and the message of its JSON error body.
#pragma once

#include <stdexcept>
#include <string>

namespace nllb::server {

class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace nllb::server
