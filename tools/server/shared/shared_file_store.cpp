/*
 * Stores a translated file in Redis in three stages: a script reserves room and fixes the expiry,
 * the bytes go up in chunks under a temporary key, and a transaction renames that key and writes
 * the download name. The expiry that the script answers is reused for both, so bytes and name
 * lapse at the same moment. If a stage after the reservation fails, the room is given back and the
 * error goes on to the caller. Reading uses only the two keys the transaction made and leaves the
 * accounting alone.
 */
#include "server/shared/shared_file_store.h"

#include <algorithm>
#include <string>

namespace nllb::server {
namespace {

// KEYS[1]: file ids by expiry (ms), KEYS[2]: sizes by id, KEYS[3]: total
// bytes. ARGV: id, size, lifetime ms, most files, most bytes. Answers
// {1, expiry ms} with the room taken, or {0, ms until the oldest expires}.
constexpr std::string_view reserve_script = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local expired = redis.call('ZRANGEBYSCORE', KEYS[1], '-inf', now, 'LIMIT', 0, 1000)
for _, id in ipairs(expired) do
  redis.call('DECRBY', KEYS[3], tonumber(redis.call('HGET', KEYS[2], id) or '0'))
  redis.call('HDEL', KEYS[2], id)
  redis.call('ZREM', KEYS[1], id)
end
local size = tonumber(ARGV[2])
local total = tonumber(redis.call('GET', KEYS[3]) or '0')
if redis.call('ZCARD', KEYS[1]) + 1 > tonumber(ARGV[4]) or total + size > tonumber(ARGV[5]) then
  local oldest = redis.call('ZRANGE', KEYS[1], 0, 0, 'WITHSCORES')
  local wait = 1000
  if oldest[2] then wait = math.max(1000, tonumber(oldest[2]) - now) end
  return {0, wait}
end
local expiry = now + tonumber(ARGV[3])
redis.call('ZADD', KEYS[1], expiry, ARGV[1])
redis.call('HSET', KEYS[2], ARGV[1], size)
redis.call('INCRBY', KEYS[3], size)
return {1, expiry}
)lua";

// Gives back the room of a file that was not written. Same KEYS; ARGV: id.
constexpr std::string_view release_script = R"lua(
if redis.call('ZREM', KEYS[1], ARGV[1]) == 1 then
  redis.call('DECRBY', KEYS[3], tonumber(redis.call('HGET', KEYS[2], ARGV[1]) or '0'))
end
redis.call('HDEL', KEYS[2], ARGV[1])
return 0
)lua";

}  // namespace

// Keeps a reference to the storage, which must therefore outlive this store. Nothing is sent to
// Redis yet.
SharedFileStore::SharedFileStore(SharedStorage& storage, std::chrono::milliseconds lifetime,
                                 FileStoreLimits limits)
    : storage_(storage), lifetime_(lifetime), limits_(limits) {}

// A file larger than the whole store is refused before Redis is asked, with no retry time, because
// no expiry could ever make it fit. A file of exactly most_bytes passes this check.
std::string SharedFileStore::put(std::string_view download_name, std::string_view bytes) {
    if (bytes.size() > limits_.most_bytes)
        throw StoreRefusal("the translated file has " + std::to_string(bytes.size()) +
                               " bytes, more than the servers keep for download (" +
                               std::to_string(limits_.most_bytes) + ")",
                           std::nullopt);
    const std::string id = random_file_id();
    // A Command holds only string_views, so each number needs a named string that lives until the
    // command has been sent.
    const std::string size = std::to_string(bytes.size());
    // A lifetime of zero or less becomes 1 ms, which keeps the expiry later than the script's own
    // reading of the clock.
    const std::string lifetime = std::to_string(std::max<long long>(1, lifetime_.count()));
    const std::string most_files = std::to_string(limits_.most_files);
    const std::string most_bytes = std::to_string(limits_.most_bytes);
    auto session = storage_.session();
    // The "3" tells EVAL that the next three arguments are KEYS and the rest ARGV, so their order
    // must match the script. With most_bytes 100 and a total of 80, a size of 20 is accepted and
    // 21 is refused.
    const StorageReply reserved = session.command(
        {"EVAL", reserve_script, "3", storage_keys::file_usage, storage_keys::file_sizes,
         storage_keys::file_total, id, size, lifetime, most_files, most_bytes});
    if (reserved.elements.size() != 2)
        throw StorageError("the shared storage answered the reservation oddly");
    // The wait is rounded up to whole seconds: 1500 ms becomes 2 s, since a client told 1 s would
    // come back before the oldest file expires.
    if (reserved.elements[0].integer == 0) {
        const auto wait = std::chrono::ceil<std::chrono::seconds>(
            std::chrono::milliseconds(reserved.elements[1].integer));
        throw StoreRefusal(
            "the servers keep as many translated files as they may; try again shortly", wait);
    }
    const std::string expiry = std::to_string(reserved.elements[1].integer);
    const std::string upload = std::string(storage_keys::file_upload) + id;
    const std::string file = std::string(storage_keys::file_bytes) + id;
    const std::string name = std::string(storage_keys::file_names) + id;
    try {
        // The first chunk (an empty file's too) makes the part, with its expiry.
        session.command({"SET", upload, bytes.substr(0, chunk_bytes), "PXAT", expiry});
        // A file of 2.5 MiB takes one SET and two APPENDs, the last with half a MiB. APPEND leaves
        // the key's expiry as SET made it.
        for (std::size_t at = chunk_bytes; at < bytes.size(); at += chunk_bytes)
            session.command({"APPEND", upload, bytes.substr(at, chunk_bytes)});
        // The transaction lets no reader see the bytes without the name or the other way round.
        const auto replies = session.pipeline({{"MULTI"},
                                               {"RENAME", upload, file},
                                               {"PEXPIREAT", file, expiry},
                                               {"SET", name, download_name, "PXAT", expiry},
                                               {"EXEC"}});
        if (replies.back().type != StorageReply::Type::array)
            throw StorageError("the shared storage did not keep the translated file");
    } catch (...) {
        // Goes through a new session, since the failed one may have lost its connection. While the
        // storage is marked down this throws at once, and the inner catch keeps that from
        // replacing the first error.
        try {
            storage_.command({"EVAL", release_script, "3", storage_keys::file_usage,
                              storage_keys::file_sizes, storage_keys::file_total, id});
            storage_.command({"DEL", upload});
        } catch (const std::exception&) {
            // Redis is gone: the room comes back when the reservation expires.
        }
        throw;
    }
    return id + "." + std::string(download_name);
}

// The name is fetched and compared before the bytes, so a right id with a wrong name costs one
// small GET and finds nothing.
std::optional<TranslatedFiles::Found> SharedFileStore::get(std::string_view public_name) const {
    const auto parts = split_public_name(public_name);
    if (!parts) return std::nullopt;
    const auto [id, download_name] = *parts;
    auto session = storage_.session();
    StorageReply name =
        session.command({"GET", std::string(storage_keys::file_names) + std::string(id)});
    if (name.type != StorageReply::Type::string || name.text != download_name) return std::nullopt;
    StorageReply file =
        session.command({"GET", std::string(storage_keys::file_bytes) + std::string(id)});
    // The file can expire between the two GETs, which counts as not found.
    if (file.type != StorageReply::Type::string) return std::nullopt;
    return Found{std::move(name.text), std::move(file.text)};
}

}  // namespace nllb::server
