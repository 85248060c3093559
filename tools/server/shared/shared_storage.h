// The one owner of the connections to the Redis that replicas share
// (--shared-storage): a pool of connections, each used by one thread at a
// time, and a watcher that tells /health whether Redis answers.
//
// Adding a feature's keys: name its prefix in storage_keys below (one table,
// so that no two features share keys), build each key as prefix + a part the
// feature made or checked itself, give every key an expiry unless it must
// outlive every replica, and write what belongs together in one MULTI/EXEC
// or one script so that a dropped connection never leaves half of it.
// Arguments travel with their lengths (redisCommandArgv), so a byte of a key
// or value, CR, LF, a space or a quote included, is data and never syntax.
//
// Every call throws StorageUnavailable when Redis cannot be reached or is
// too slow (the connection is then dropped, and a later call connects
// again), and StorageError for an error reply; while the watcher finds Redis
// unreachable, calls fail at once instead of waiting for a timeout each.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/shared/storage_address.h"

struct redisContext;

namespace nllb::server {

namespace storage_keys {
// Every key of this program starts with "nllb:".
inline constexpr std::string_view request_limits = "nllb:limit:";  // + client: sorted set
inline constexpr std::string_view api_keys = "nllb:api-keys";      // set of keys
inline constexpr std::string_view removed_api_keys = "nllb:api-keys-removed";  // set
inline constexpr std::string_view file_bytes = "nllb:file:";                   // + id: the bytes
inline constexpr std::string_view file_names = "nllb:file-name:";     // + id: the download name
inline constexpr std::string_view file_upload = "nllb:file-upload:";  // + id: bytes being written
inline constexpr std::string_view file_usage = "nllb:files";          // sorted set: id by expiry
inline constexpr std::string_view file_sizes = "nllb:file-sizes";     // hash: id -> bytes
inline constexpr std::string_view file_total =
    "nllb:file-total";  // bytes of the sorted set's files
}  // namespace storage_keys

// Redis cannot be reached, refused the password, or took longer than the
// command timeout.
class StorageUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Redis answered with an error (a script's own refusal among them).
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One reply: a string (bulk or status), an integer, nil, or an array.
struct StorageReply {
    enum class Type { string, integer, nil, array };
    Type type = Type::nil;
    std::string text;
    long long integer = 0;
    std::vector<StorageReply> elements;
};

struct StorageTimeouts {
    std::chrono::milliseconds connect{1000};
    // A command (one chunk of an upload at most) that takes longer fails.
    std::chrono::milliseconds command{2000};
    // How often the watcher asks Redis whether it answers.
    std::chrono::milliseconds watch_interval{500};
};

class SharedStorage {
public:
    using Command = std::vector<std::string_view>;

    // Starts the watcher; does not wait for Redis, which may come up later.
    explicit SharedStorage(StorageAddress address, StorageTimeouts timeouts = {});
    ~SharedStorage();
    SharedStorage(const SharedStorage&) = delete;
    SharedStorage& operator=(const SharedStorage&) = delete;

    // One connection for several commands in a row (an upload's chunks and
    // its MULTI/EXEC); back to the pool when destroyed, unless it failed.
    class Session {
    public:
        ~Session();
        Session(Session&& other) noexcept;
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        StorageReply command(const Command& arguments);
        // The commands sent at once and their replies read after: one round trip.
        std::vector<StorageReply> pipeline(const std::vector<Command>& commands);

    private:
        friend class SharedStorage;
        Session(SharedStorage& storage, redisContext* context);
        void fail(const std::string& what);

        SharedStorage* storage_;
        redisContext* context_;
    };

    Session session();
    StorageReply command(const Command& arguments) { return session().command(arguments); }
    std::vector<StorageReply> pipeline(const std::vector<Command>& commands) {
        return session().pipeline(commands);
    }

    // What the watcher last found (a failed call counts too), and why not.
    bool reachable() const { return state_ == State::up; }
    std::string last_problem() const;
    const StorageAddress& address() const { return address_; }
    // Counts the times Redis came back after being unreachable: what was
    // written before may be gone (a Redis restarted without persistence).
    std::uint64_t reconnections() const { return reconnections_; }

private:
    redisContext* connect();  // throws StorageUnavailable
    void give_back(redisContext* context);
    void mark_unreachable(const std::string& problem);
    void mark_reachable();
    void watch();

    StorageAddress address_;
    StorageTimeouts timeouts_;
    // unknown until the first answer or failure; while down, sessions fail at once.
    enum class State { unknown, up, down };
    std::atomic<State> state_{State::unknown};
    std::atomic<std::uint64_t> reconnections_{0};
    mutable std::mutex mutex_;
    std::vector<redisContext*> idle_;  // connections ready for a session
    std::string problem_ = "not asked yet";
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread watcher_;
};

}  // namespace nllb::server
