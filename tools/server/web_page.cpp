/*
 * Answers requests for the web page out of the files compiled into the program. Each handler picks
 * an asset by name and hands it to one shared function, which sets the headers and then sends
 * either the bytes or a bare 304. The entity tag is the file's hash in quotes, so it follows the
 * content and needs no version number.
 */
#include "server/web_page.h"

#include <httplib.h>

#include <string>

#include "server/web_assets.h"

namespace nllb::server {
namespace {

constexpr std::string_view page_file = "index.html";
constexpr std::string_view docs_file = "docs.html";

std::string_view content_type(std::string_view name) {
    const auto dot = name.rfind('.');
    // Only the last dot counts, so "a.min.js" is ".js"; a name without a dot falls through to the
    // generic type.
    const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".svg") return "image/svg+xml";
    return "application/octet-stream";
}

// Points at the entry in the asset table itself, not at a copy; null when no name matches exactly.
const WebAsset* find_asset(std::string_view name) {
    for (const auto& asset : web_assets())
        if (asset.name == name) return &asset;
    return nullptr;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

void serve(const WebAsset& asset, const httplib::Request& request, httplib::Response& response) {
    std::string tag(1, '"');
    tag.append(asset.sha256).push_back('"');
    // Set before the tag is compared, so that a 304 carries the same headers as a full answer.
    response.set_header("Content-Security-Policy", std::string(web_page_policy));
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    // Asked again on every load and answered with 304 while the file is the
    // same, so that a new program's page is never mixed with an old one's.
    response.set_header("Cache-Control", "no-cache");
    response.set_header("ETag", tag);
    if (entity_tag_matches(request.get_header_value("If-None-Match"), tag)) {
        response.status = 304;
        return;
    }
    response.set_content(asset.bytes.data(), asset.bytes.size(),
                         std::string(content_type(asset.name)).c_str());
}

}  // namespace

// Goes through the comma-separated candidates from left to right. For W/"a", "b" and the tag "b",
// the first loses its W/ and differs, the second matches. The quotes are part of the comparison,
// so tag must come with them; an empty header matches nothing.
bool entity_tag_matches(std::string_view if_none_match, std::string_view tag) {
    while (!if_none_match.empty()) {
        const auto comma = if_none_match.find(',');
        std::string_view candidate = trimmed(if_none_match.substr(0, comma));
        if (candidate == "*") return true;
        if (candidate.starts_with("W/")) candidate.remove_prefix(2);
        if (candidate == tag) return true;
        if (comma == std::string_view::npos) break;
        if_none_match.remove_prefix(comma + 1);
    }
    return false;
}

void serve_page(const httplib::Request& request, httplib::Response& response) {
    serve(*find_asset(page_file), request, response);
}

void serve_docs(const httplib::Request& request, httplib::Response& response) {
    serve(*find_asset(docs_file), request, response);
}

void serve_page_file(std::string_view name, const httplib::Request& request,
                     httplib::Response& response) {
    // The two pages have handlers of their own, so their names are treated here like unknown ones.
    const bool a_page = name == page_file || name == docs_file;
    const WebAsset* asset = a_page ? nullptr : find_asset(name);
    if (asset) serve(*asset, request, response);
    else response.status = 404;
}

}  // namespace nllb::server
