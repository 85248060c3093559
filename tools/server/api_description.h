// The server's API as an OpenAPI 3.1 description (GET /spec), made from the
// route table (server/route_table.h): every route the server answers is in
// it with its method, path and one-line description, so that the
// description cannot name a route the server lacks or miss one it has. What
// each route takes and answers (fields, schemas, LibreTranslate clients'
// calls as examples) is written here, one entry per route.
#pragma once

#include <string>
#include <string_view>

namespace nllb::server {

struct DescribedServer {
    std::string_view version;  // the program's
    bool metrics = false;      // GET /metrics is served (--metrics)
};

// The description as JSON text.
std::string api_description(const DescribedServer& server);

}  // namespace nllb::server
