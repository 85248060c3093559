/*
 * Turns access checks and key changes into Redis commands and reads the replies. admit_shared
 * sends one script that looks at the key first and the limit second, and maps the number it
 * returns to a verdict. The other functions maintain the sets of accepted and removed keys; adding
 * and removing change both sets between MULTI and EXEC, so no other client sees a change half
 * done.
 */
#include "server/shared/shared_access.h"

#include <algorithm>
#include <random>

namespace nllb::server {
namespace {

// KEYS[1]: the accepted keys; KEYS[2]: the client's requests of the last
// minute, each a member scored with its time in ms. ARGV[1]: the key to
// check ("" for none), ARGV[2]: the limit (0 for none), ARGV[3]: a member
// name no other request has.
constexpr std::string_view admit_script = R"lua(
if ARGV[1] ~= '' and redis.call('SISMEMBER', KEYS[1], ARGV[1]) == 0 then return 1 end
local limit = tonumber(ARGV[2])
if limit > 0 then
  local t = redis.call('TIME')
  local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
  redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', now - 60000)
  if redis.call('ZCARD', KEYS[2]) >= limit then return 2 end
  redis.call('ZADD', KEYS[2], now, ARGV[3])
  redis.call('PEXPIRE', KEYS[2], 60000)
end
return 0
)lua";

// Adding a member that a sorted set already holds just updates its score, so two requests with one
// name would count as one. Each thread has its own generator, which avoids a lock.
std::string unique_member() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string member;
    // Sixteen rounds of 4 bits use up the 64-bit number, lowest digit first: a number ending in
    // hex 2f starts the name with "f2".
    for (std::uint64_t bits = random(), i = 0; i < 16; ++i, bits >>= 4) member += digits[bits & 15];
    return member;
}

// keys must not be empty, as Redis refuses SADD and SREM without a member; the callers return
// early or test for that.
SharedStorage::Command with_keys(std::string_view verb, std::string_view set,
                                 const std::vector<std::string>& keys) {
    SharedStorage::Command command{verb, set};
    for (const std::string& key : keys) command.push_back(key);
    return command;
}

}  // namespace

// With a limit of 2, requests at 0 s and 30 s are admitted and one at 50 s is refused without
// being recorded. At 60 s the first entry has expired, so a request is admitted again.
SharedVerdict admit_shared(SharedStorage& storage, std::string_view client,
                           std::optional<std::string_view> key, int limit) {
    const std::string limit_key = std::string(storage_keys::request_limits) + std::string(client);
    // A negative limit becomes 0, which the script takes as no limit.
    const std::string limit_text = std::to_string(std::max(limit, 0));
    const std::string member = unique_member();
    // The "2" tells EVAL that the next two arguments are KEYS; the three after them become ARGV[1]
    // to ARGV[3], so their order must follow the script.
    const StorageReply reply = storage.command({"EVAL", admit_script, "2", storage_keys::api_keys,
                                                limit_key, key.value_or(""), limit_text, member});
    switch (reply.integer) {
        case 0: return SharedVerdict::admitted;
        case 1: return SharedVerdict::unknown_key;
        // The script returns 2 here; any other unexpected number also refuses the request instead
        // of admitting it.
        default: return SharedVerdict::over_limit;
    }
}

std::vector<std::string> load_shared_keys(SharedStorage& storage,
                                          const std::vector<std::string>& keys) {
    if (keys.empty()) return {};
    auto session = storage.session();
    SharedStorage::Command ask{"SMISMEMBER", storage_keys::removed_api_keys};
    for (const std::string& key : keys) ask.push_back(key);
    const StorageReply removed = session.command(ask);
    std::vector<std::string> kept, left_out;
    // SMISMEMBER answers 1 or 0 per key in the order asked, so element i belongs to keys[i]: for
    // keys a and b, a reply of 1, 0 leaves a out and keeps b.
    for (std::size_t i = 0; i < keys.size(); ++i)
        (i < removed.elements.size() && removed.elements[i].integer == 1 ? left_out : kept)
            .push_back(keys[i]);
    if (!kept.empty()) session.command(with_keys("SADD", storage_keys::api_keys, kept));
    return left_out;
}

void add_shared_keys(SharedStorage& storage, const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    storage.pipeline({{"MULTI"},
                      with_keys("SREM", storage_keys::removed_api_keys, keys),
                      with_keys("SADD", storage_keys::api_keys, keys),
                      {"EXEC"}});
}

void remove_shared_keys(SharedStorage& storage, const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    // A key that was never accepted still enters the removed set, so a later load_shared_keys
    // leaves it out.
    storage.pipeline({{"MULTI"},
                      with_keys("SREM", storage_keys::api_keys, keys),
                      with_keys("SADD", storage_keys::removed_api_keys, keys),
                      {"EXEC"}});
}

std::vector<std::string> list_shared_keys(SharedStorage& storage) {
    std::vector<std::string> keys;
    for (const StorageReply& member :
         storage.command({"SMEMBERS", storage_keys::api_keys}).elements)
        keys.push_back(member.text);
    // SMEMBERS promises no order, so sorting keeps the listing the same from call to call.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace nllb::server
