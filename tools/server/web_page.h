// The translation page: GET / and its files under /static/, compiled into the
// program (server/web_assets.h), with headers that let the page load nothing
// but the server's own files and reach nothing but the server's own API.
#pragma once

#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace nllb::server {

// The Content-Security-Policy every page file is served with.
inline constexpr std::string_view web_page_policy =
    "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
    "object-src 'none'";

// Whether an If-None-Match header names this entity tag (or is "*"); weak
// tags match too, as HTTP's weak comparison for GET says.
bool entity_tag_matches(std::string_view if_none_match, std::string_view tag);

// Adds the routes to http.
void install_web_page(httplib::Server& http);

}  // namespace nllb::server
