/*
 * Holds the constant table of routes and answers lookups by walking it in order. find_route
 * returns the first entry whose pattern fits, and endpoint_label builds on it to turn a path into
 * a label. path_pattern and route_lines rewrite entries as a regular expression and as usage text.
 * The table has static storage and never changes, so pointers and views into it stay valid and
 * reading it needs no lock.
 */
#include "server/route_table.h"

#include <algorithm>
#include <array>

namespace nllb::server {
namespace {

// Entries are filled by position, in the order of Route's members. The three flags are
// needs_model, counts_translated_text and optional, and swapping two of them still compiles;
// /metrics, for example, has false, false, true.
constexpr std::array route_table = {
    Route{RouteId::translate, "/translate", "POST", "/translate", BodyLimit::request, true, true,
          false, "translate a text, an array of texts or HTML"},
    Route{RouteId::detect, "/detect", "POST", "/detect", BodyLimit::request, true, false, false,
          "detect the language of a text"},
    Route{RouteId::languages, "/languages", "GET", "/languages", BodyLimit::request, true, false,
          false, "list the model's languages and the targets of each"},
    Route{RouteId::frontend_settings, "/frontend/settings", "GET", "/frontend/settings",
          BodyLimit::request, true, false, false, "the limits and defaults a client page needs"},
    Route{RouteId::translate_file, "/translate_file", "POST", "/translate_file", BodyLimit::upload,
          true, true, false, "translate an uploaded document and answer its download URL"},
    Route{RouteId::download_file, "/download_file/{name}", "GET", "/download_file",
          BodyLimit::request, true, false, false,
          "download a translated document (kept 30 minutes)"},
    Route{RouteId::suggest, "/suggest", "POST", "/suggest", BodyLimit::request, true, false, false,
          "store a better translation in the translation memory (with --suggestions)"},
    Route{RouteId::health, "/health", "GET", "/health", BodyLimit::request, false, false, false,
          "200 once the model is ready, 503 while it loads or drains"},
    Route{RouteId::metrics, "/metrics", "GET", "/metrics", BodyLimit::request, false, false, true,
          "Prometheus metrics (with --metrics)"},
    Route{RouteId::page, "/", "GET", "/", BodyLimit::request, true, false, false,
          "the translation page for a browser"},
    Route{RouteId::page_file, "/static/{file}", "GET", "/static", BodyLimit::request, true, false,
          false, "the page's style, script and icon"},
    Route{RouteId::api_description, "/spec", "GET", "/spec", BodyLimit::request, false, false,
          false, "this API as an OpenAPI 3.1 description"},
    Route{RouteId::api_docs, "/docs", "GET", "/docs", BodyLimit::request, false, false, false,
          "this API's description as a page for a browser"},
};

// Whether path matches pattern, each "{name}" segment of which stands for one
// non-empty segment without '/'.
bool matches(std::string_view pattern, std::string_view path) {
    // Each round consumes the literal text before one placeholder and then one segment. For
    // "/download_file/{name}" and "/download_file/a.txt", the first 15 characters are compared and
    // dropped, then "a.txt" is taken as the segment, which leaves both sides empty.
    while (!pattern.empty()) {
        const auto open = pattern.find('{');
        // Without a placeholder the remainders must be equal, so "/health/" does not match
        // "/health".
        if (open == std::string_view::npos) return pattern == path;
        if (!path.starts_with(pattern.substr(0, open))) return false;
        path.remove_prefix(open);
        const auto close = pattern.find('}', open);
        // Each '{' in the table needs its '}': without one, close + 1 would wrap to 0 and nothing
        // would be cut from the pattern.
        pattern.remove_prefix(close + 1);
        // find gives npos for the last segment, and min turns that into the length that is left.
        const auto segment_end = std::min(path.find('/'), path.size());
        // An empty segment is no match, so "/static/" finds no route.
        if (segment_end == 0) return false;
        path.remove_prefix(segment_end);
    }
    // Reached when the pattern ends in a placeholder; "/static/a/b" still has "/b" left here and
    // is refused.
    return path.empty();
}

}  // namespace

std::span<const Route> routes() { return route_table; }

const Route* find_route(std::string_view path) {
    for (const Route& route : route_table)
        if (matches(route.path, path)) return &route;
    return nullptr;
}

std::string_view endpoint_label(std::string_view path) {
    const Route* route = find_route(path);
    return route ? route->metric_label : other_endpoint;
}

// "/static/{file}" becomes "/static/([^/]+)". Literal text is copied without escaping, so a path
// in the table must not contain characters that are special in a regular expression, such as '.'.
std::string path_pattern(const Route& route) {
    std::string pattern;
    std::string_view rest = route.path;
    while (!rest.empty()) {
        const auto open = rest.find('{');
        if (open == std::string_view::npos) break;
        pattern.append(rest.substr(0, open)).append("([^/]+)");
        rest.remove_prefix(rest.find('}', open) + 1);
    }
    pattern.append(rest);
    return pattern;
}

std::string route_lines() {
    std::size_t width = 0;
    // The widest "METHOD path" sets the column; "GET /download_file/{name}" makes it 25.
    for (const Route& route : route_table)
        width = std::max(width, route.method.size() + 1 + route.path.size());
    std::string lines;
    for (const Route& route : route_table) {
        std::string left = "  " + std::string(route.method) + ' ' + std::string(route.path);
        // The 4 extra columns are the two leading spaces and a gap of at least two before the
        // description.
        left.resize(width + 4, ' ');
        lines.append(left).append(route.description).push_back('\n');
    }
    return lines;
}

}  // namespace nllb::server
