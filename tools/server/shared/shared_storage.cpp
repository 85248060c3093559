/*
 * Sends commands to Redis over pooled hiredis connections and keeps one up or down state that
 * callers and a background thread both update. A session takes an idle connection or opens one,
 * and returns it when destroyed unless a failure has freed it. A connection failure marks the
 * storage down, empties the pool and throws. New sessions are then refused until an answer,
 * normally to the watcher's PING, marks it up again. The mutex guards the pool, the problem text
 * and the stop flag, and is not held during network calls.
 */
#include "server/shared/shared_storage.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <iostream>
#include <utility>

namespace nllb::server {
namespace {

// Splits into whole seconds and the remaining microseconds: 1500 ms gives {1, 500000}.
timeval to_timeval(std::chrono::milliseconds duration) {
    return {static_cast<time_t>(duration.count() / 1000),
            static_cast<suseconds_t>(duration.count() % 1000 * 1000)};
}

// Copies everything out, arrays recursively, because the caller frees the hiredis reply
// afterwards. Strings are copied by length, so zero bytes in a file survive.
StorageReply convert(const redisReply& reply) {
    StorageReply out;
    switch (reply.type) {
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
            out.type = StorageReply::Type::string;
            out.text.assign(reply.str, reply.len);
            break;
        case REDIS_REPLY_INTEGER:
            out.type = StorageReply::Type::integer;
            out.integer = reply.integer;
            break;
        case REDIS_REPLY_ARRAY:
            out.type = StorageReply::Type::array;
            out.elements.reserve(reply.elements);
            for (std::size_t i = 0; i < reply.elements; ++i)
                out.elements.push_back(convert(*reply.element[i]));
            break;
        default: break;  // nil
    }
    return out;
}

struct ReplyDeleter {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using ReplyPointer = std::unique_ptr<redisReply, ReplyDeleter>;

}  // namespace

// The watcher is the last member declared, so its thread starts only when the mutex, the state and
// the pool it uses exist.
SharedStorage::SharedStorage(StorageAddress address, StorageTimeouts timeouts)
    : address_(std::move(address)), timeouts_(timeouts), watcher_([this] { watch(); }) {}

// The watcher is joined before the pool is freed, because it can empty the pool itself. Sessions
// must be gone by now, as they would hand their connections to a destroyed object.
SharedStorage::~SharedStorage() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
    for (redisContext* context : idle_) redisFree(context);
}

std::string SharedStorage::last_problem() const {
    const std::lock_guard lock(mutex_);
    return problem_;
}

// Must be called without mutex_, since a failure locks it in mark_unreachable. Wrapping the raw
// connection in a session lets login use the ordinary command path and its cleanup.
redisContext* SharedStorage::connect() {
    redisContext* context = redisConnectWithTimeout(address_.host.c_str(), address_.port,
                                                    to_timeval(timeouts_.connect));
    if (!context)
        throw StorageUnavailable("cannot reach " + describe(address_) + ": out of memory");
    Session session(*this, context);
    if (context->err) session.fail("cannot reach " + describe(address_));
    redisSetTimeout(context, to_timeval(timeouts_.command));
    redisEnableKeepAlive(context);
    try {
        if (!address_.password.empty()) session.command({"AUTH", address_.password});
        if (address_.database != 0) session.command({"SELECT", std::to_string(address_.database)});
    } catch (const StorageError& error) {
        // An error reply leaves the connection usable, but one that is not logged in or has the
        // wrong database selected must not reach the pool, so it is treated as a failure and
        // freed.
        session.fail(describe(address_) + " refused this program: " + error.what());
    }
    session.context_ = nullptr;  // handed to the caller, not given back
    return context;
}

// In the unknown state a caller tries to connect itself rather than wait for the watcher. The lock
// ends before connect, which can take as long as the connect timeout.
SharedStorage::Session SharedStorage::session() {
    {
        std::unique_lock lock(mutex_);
        if (state_ == State::down) throw StorageUnavailable(problem_);
        if (!idle_.empty()) {
            redisContext* context = idle_.back();
            idle_.pop_back();
            return Session(*this, context);
        }
    }
    return Session(*this, connect());
}

void SharedStorage::give_back(redisContext* context) {
    const std::lock_guard lock(mutex_);
    // As many connections stay open as were ever used at once (at most one
    // per server thread).
    idle_.push_back(context);
}

// When several threads fail together, the exchange lets only the one that changed the state write
// to the log, while the problem text is replaced each time.
void SharedStorage::mark_unreachable(const std::string& problem) {
    State was = state_.exchange(State::down);
    {
        const std::lock_guard lock(mutex_);
        problem_ = problem;
        // Every idle connection may be as dead as the one that failed.
        for (redisContext* context : idle_) redisFree(context);
        idle_.clear();
    }
    if (was != State::down) std::cerr << "Shared storage unavailable: " << problem << std::endl;
}

// Runs after every answered pipeline. Going from unknown to up is neither logged nor counted, so
// the first connection is no reconnection.
void SharedStorage::mark_reachable() {
    if (state_.exchange(State::up) != State::down) return;
    ++reconnections_;
    std::cerr << "Shared storage " << describe(address_) << " answers again" << std::endl;
}

void SharedStorage::watch() {
    redisContext* context = nullptr;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Unlocked while talking to Redis, so that a slow PING does not block callers that need
        // the pool.
        lock.unlock();
        try {
            if (!context) context = connect();
            Session probe(*this, context);
            const StorageReply reply = probe.command({"PING"});
            probe.context_ = nullptr;  // the watcher keeps its own connection
            mark_reachable();
        } catch (const std::exception& error) {
            context = nullptr;  // freed by the failed session
            // After an error reply the probe's destructor has put the connection into the pool,
            // and emptying the pool here frees it.
            mark_unreachable(error.what());
        }
        lock.lock();
        wake_.wait_for(lock, timeouts_.watch_interval, [this] { return stopping_; });
    }
    lock.unlock();
    // This connection is not in the pool, so the destructor would not free it.
    if (context) redisFree(context);
}

SharedStorage::Session::Session(SharedStorage& storage, redisContext* context)
    : storage_(&storage), context_(context) {}

// The source is left without a connection, so that only one of the two sessions gives it back.
SharedStorage::Session::Session(Session&& other) noexcept
    : storage_(other.storage_), context_(std::exchange(other.context_, nullptr)) {}

SharedStorage::Session::~Session() {
    if (context_) storage_->give_back(context_);
}

// Always throws. The error text lives inside the context and is copied before redisFree, and the
// null pointer keeps the destructor from returning a freed connection.
void SharedStorage::Session::fail(const std::string& what) {
    std::string problem = what;
    if (context_ && context_->err) problem += std::string(": ") + context_->errstr;
    if (context_) redisFree(context_);
    context_ = nullptr;
    storage_->mark_unreachable(problem);
    throw StorageUnavailable(problem);
}

StorageReply SharedStorage::Session::command(const Command& arguments) {
    return pipeline({arguments}).front();
}

// hiredis formats each command into its output buffer when it is appended, so argv and lengths can
// be reused for the next one. The first redisGetReply sends the buffer, and each call then reads
// one reply in order. If the second of three commands gets an error, the third reply is still
// read, then StorageError is thrown and no replies are returned.
std::vector<StorageReply> SharedStorage::Session::pipeline(const std::vector<Command>& commands) {
    if (!context_) throw StorageUnavailable("the connection to the shared storage was lost");
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const Command& command : commands) {
        argv.clear();
        lengths.clear();
        for (const std::string_view argument : command) {
            argv.push_back(argument.data());
            lengths.push_back(argument.size());
        }
        if (redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(),
                                   lengths.data()) != REDIS_OK)
            fail("cannot send to the shared storage");
    }
    std::vector<StorageReply> replies;
    replies.reserve(commands.size());
    std::string error;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        void* raw = nullptr;
        if (redisGetReply(context_, &raw) != REDIS_OK || !raw)
            fail("the shared storage did not answer");
        const ReplyPointer reply(static_cast<redisReply*>(raw));
        if (reply->type == REDIS_REPLY_ERROR) {
            // The other replies are still read, so the connection stays in step.
            if (error.empty()) error.assign(reply->str, reply->len);
            replies.emplace_back();
        } else {
            replies.push_back(convert(*reply));
        }
    }
    // An error reply also proves that Redis answers, so the state goes up before the throw.
    storage_->mark_reachable();
    if (!error.empty()) throw StorageError(error);
    return replies;
}

}  // namespace nllb::server
