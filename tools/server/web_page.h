// The translation page: GET / and its files under /static/ (server/route_table.h), compiled into the
// program (server/web_assets.h), with headers that let the page load nothing
// but the server's own files and reach nothing but the server's own API.
#pragma once

#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace nllb::server {

// The Content-Security-Policy every page file is served with.
inline constexpr std::string_view web_page_policy =
    "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
    "object-src 'none'";

// Whether an If-None-Match header names this entity tag (or is "*"); weak
// tags match too, as HTTP's weak comparison for GET says.
bool entity_tag_matches(std::string_view if_none_match, std::string_view tag);

// GET /: the page itself.
void serve_page(const httplib::Request& request, httplib::Response& response);
// GET /docs: the page that shows the API's description (GET /spec).
void serve_docs(const httplib::Request& request, httplib::Response& response);
// GET /static/<name>: every file but the pages themselves; any other name is 404.
void serve_page_file(std::string_view name, const httplib::Request& request,
                     httplib::Response& response);

}  // namespace nllb::server
