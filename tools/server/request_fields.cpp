/*
 * Turns a request into one JSON object and reads typed values out of it. request_fields comes
 * first and picks a single source: a non-empty body that is not a form is parsed as JSON,
 * otherwise parameters and multipart parts are gathered. The three readers then work on that
 * object alone and treat a JSON null like an absent field. A value of the wrong type ends in
 * ApiError 400 instead of a default.
 */
#include "server/request_fields.h"

#include <charconv>
#include <cmath>

#include "server/api_error.h"

namespace nllb::server {
namespace {

bool is_form(const httplib::Request& request) {
    const std::string type = request.get_header_value("Content-Type");
    return type.starts_with("application/x-www-form-urlencoded") || type.starts_with("multipart/form-data");
}

// The first value stays a plain string and the second wraps both in an array: q=a, q=b, q=c gives
// "a", then ["a","b"], then ["a","b","c"].
void add_value(nlohmann::json& fields, const std::string& name, const std::string& value) {
    if (!fields.contains(name)) {
        fields[name] = value;
        return;
    }
    nlohmann::json& field = fields[name];
    if (!field.is_array()) field = nlohmann::json::array({field});
    field.push_back(value);
}

}  // namespace

nlohmann::json request_fields(const httplib::Request& request) {
    // A JSON body is returned as parsed, so query parameters sent alongside it are not merged in.
    if (!request.body.empty() && !is_form(request)) {
        // With exceptions off, a syntax error yields a discarded value, which is tested first so
        // that it gets its own message.
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
        if (body.is_discarded()) throw ApiError(400, "Invalid request: malformed JSON body");
        if (!body.is_object()) throw ApiError(400, "Invalid request: the JSON body must be an object");
        return body;
    }
    nlohmann::json fields = nlohmann::json::object();
    for (const auto& [name, value] : request.params) add_value(fields, name, value);
    for (const auto& [name, part] : request.files) add_value(fields, name, part.content);
    return fields;
}

std::vector<std::string> texts_field(const nlohmann::json& fields, bool& is_array) {
    const auto q = fields.find("q");
    if (q == fields.end() || q->is_null()) throw ApiError(400, "Invalid request: missing q parameter");
    is_array = q->is_array();
    if (q->is_string()) return {q->get<std::string>()};
    // An empty array passes and gives an empty list, while a single item that is not a string
    // refuses the whole request.
    if (is_array) {
        std::vector<std::string> texts;
        for (const auto& item : *q) {
            if (!item.is_string()) throw ApiError(400, "Invalid request: q must be a string or an array of strings");
            texts.push_back(item.get<std::string>());
        }
        return texts;
    }
    throw ApiError(400, "Invalid request: q must be a string or an array of strings");
}

std::string string_field(const nlohmann::json& fields, const char* name) {
    const auto field = fields.find(name);
    if (field == fields.end() || field->is_null()) return {};
    if (!field->is_string()) throw ApiError(400, std::string("Invalid request: ") + name + " must be a string");
    return field->get<std::string>();
}

long long integer_field(const nlohmann::json& fields, const char* name, long long fallback) {
    const auto field = fields.find(name);
    if (field == fields.end() || field->is_null()) return fallback;
    if (field->is_number_integer()) return field->get<long long>();
    if (field->is_number_float()) {
        const double value = field->get<double>();
        // Below 1e15 a double holds whole numbers exactly and the cast cannot overflow: 3.0 gives
        // 3, while 3.5 falls through to the error.
        if (std::abs(value) < 1e15 && value == std::trunc(value)) return static_cast<long long>(value);
    }
    if (field->is_string()) {
        const std::string text = field->get<std::string>();
        long long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars stops at the first character that does not fit, so the end must be checked
        // too: "12" is accepted, while "12a", " 12" and "+12" are refused, as is a number too
        // large for long long.
        if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
    }
    throw ApiError(400, std::string("Invalid request: ") + name + " must be an integer");
}

}  // namespace nllb::server
