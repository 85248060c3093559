// The fields of a request, whichever way the client sent them: a JSON body, a
// form (URL-encoded or multipart) or the query string.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nllb::server {

// A JSON object of the fields. Form values are strings; a field given more
// than once becomes an array of its values. Throws ApiError (400) for a body
// that is not a JSON object.
nlohmann::json request_fields(const httplib::Request& request);

// The texts of the q field: one string, or an array of strings (is_array tells
// which). Throws ApiError (400) when q is missing or of another type.
std::vector<std::string> texts_field(const nlohmann::json& fields, bool& is_array);

// A string field; "" when absent. Throws ApiError (400) for another type.
std::string string_field(const nlohmann::json& fields, const char* name);

// An integer field (a number, or a string of digits from a form); fallback
// when absent. Throws ApiError (400) for anything else.
long long integer_field(const nlohmann::json& fields, const char* name, long long fallback);

}  // namespace nllb::server
