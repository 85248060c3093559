// The request limits and API keys that replicas share through Redis
// (server/shared/shared_storage.h): N replicas behind a balancer hold one
// --req-limit per key or address, and a key added or removed anywhere is
// accepted or refused everywhere from the next request on.
//
// A request costs one round trip: one script checks the key and counts the
// request, atomically, so that two replicas can never both admit the last
// request of a minute. The minute slides (the requests of the last 60 s of
// Redis' own clock count, whichever replica took them), and it lives in
// Redis, so a replica's restart resets nobody's limit.
//
// Keys: the set of accepted keys, and a set of removed ones. A replica that
// starts with --api-keys adds the file's keys, except those removed with
// `nllb-server keys remove` (so that an old file brought back by a restart
// cannot revive a removed key: `keys add` takes one out of the removed set).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/shared/shared_storage.h"

namespace nllb::server {

enum class SharedVerdict { admitted, unknown_key, over_limit };

// Checks key (when given) against the shared keys and, with a limit above 0,
// counts the request of client (a key or an address) against it; a refused
// request is not counted. Throws StorageUnavailable and StorageError.
SharedVerdict admit_shared(SharedStorage& storage, std::string_view client,
                           std::optional<std::string_view> key, int limit);

// The file's keys added to the shared ones, but for those removed before;
// returns the keys left out for that reason.
std::vector<std::string> load_shared_keys(SharedStorage& storage,
                                          const std::vector<std::string>& keys);

// nllb-server keys add|remove|list.
void add_shared_keys(SharedStorage& storage, const std::vector<std::string>& keys);
void remove_shared_keys(SharedStorage& storage, const std::vector<std::string>& keys);
std::vector<std::string> list_shared_keys(SharedStorage& storage);  // sorted

}  // namespace nllb::server
