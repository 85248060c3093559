// Why the server could not listen on an address: cpp-httplib's bind only
// says that it failed, and the person starting the server needs the reason
// ("Address already in use", "Permission denied").
#pragma once

#include <string>

namespace nllb::server {

// Binds a socket of its own to host:port the way the server does, to read
// the system's reason (strerror) for the failure, or the resolver's for a
// host that does not resolve. Empty when the bind now succeeds (the port has
// been freed meanwhile).
std::string listen_failure_reason(const std::string& host, int port);

}  // namespace nllb::server
