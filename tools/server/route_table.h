// Every route nllb-server answers, in one table: the HTTP routes are
// installed from it (server/api_server.cpp), and /metrics' endpoint label,
// the request log's endpoint, the refusal while the model loads, the body
// cap checked on the headers and the usage text all read it, so that a new
// route is added here once. API documentation is generated from it too:
// each route's description is one line that reads well in a usage text and
// in an API description alike.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace nllb::server {

// Who answers a route; ApiServer has one handler for each.
enum class RouteId {
    translate,
    detect,
    languages,
    frontend_settings,
    translate_file,
    download_file,
    suggest,
    health,
    metrics,
    page,
    page_file,
    api_description,
    api_docs,
};

// The largest body a route takes, read on the headers before the body is.
enum class BodyLimit {
    request,  // ServerSettings::max_body_bytes (1 MiB by default), GETs too
    upload,   // ServerSettings::file_limit_bytes and the form around the file
};

struct Route {
    RouteId id;
    // The path as API descriptions write it: a segment "{name}" stands for
    // any one non-empty segment without '/'.
    std::string_view path;
    std::string_view method;        // "GET" or "POST"
    std::string_view metric_label;  // nllb_http_requests_total's endpoint label
    BodyLimit body_limit;
    bool needs_model;              // refused with 503 while the model loads or the server drains
    bool counts_translated_text;   // its characters and sentences go to the metrics and the log
    bool optional;                 // served only when its option is given (/metrics: --metrics)
    std::string_view description;  // one line, for usage texts and API documentation
};

std::span<const Route> routes();

// The route a request path belongs to (the query already cut off); nullptr
// for a path the server does not serve.
const Route* find_route(std::string_view path);

// The metric label of a request path: its route's, or "other" for any path
// the server does not serve, so that invented paths add no series.
std::string_view endpoint_label(std::string_view path);
inline constexpr std::string_view other_endpoint = "other";

// The route's path as a regular expression for the HTTP library, each
// "{name}" segment captured as ([^/]+).
std::string path_pattern(const Route& route);

// "  POST /translate      translate texts ...": one line per route, for the
// usage text.
std::string route_lines();

}  // namespace nllb::server
