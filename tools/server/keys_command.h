// nllb-server keys add|remove|list: the API keys replicas share through
// --shared-storage, managed without restarting any of them (a key removed
// here is refused by every replica from its next request on).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace nllb::server {

// args: what follows "keys". Keys to add or remove come as arguments, or one
// a line from `in` when none is given (so that they need not appear in the
// process list). Writes the listed keys, one a line, to `out`. Returns the
// exit status; throws UsageError for bad arguments and std::exception when
// the storage cannot be reached.
int run_keys_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out);

}  // namespace nllb::server
