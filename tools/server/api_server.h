// The HTTP server that speaks LibreTranslate's API over the library's
// Translator: its routes, the access rules and the JSON error for every
// refused request.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/translator.h"
#include "decoding/decoding_options.h"
#include "server/file_store.h"
#include "server/request_log.h"
#include "server/shared/shared_storage.h"
#include "server/trusted_proxies.h"

namespace nllb::server {

struct ServerSettings {
    std::string host = "127.0.0.1";
    int port = 5000;                     // 0: any free port (bind() says which)
    std::vector<std::string> api_keys;   // empty: no key required
    long long char_limit = -1;           // characters of a request's texts; -1: none
    int req_limit = 0;                   // requests per minute per key or address; 0: none
    // Invalid API keys per minute from one address before its requests get
    // 429 (valid keys too), so that keys cannot be guessed at speed; 0: none.
    int failed_key_limit = 10;
    std::string cors_origin;             // empty: no CORS header
    // Host header names answered besides loopback names and the bound
    // address, while no API keys are set (a port may follow in the header).
    std::vector<std::string> allowed_hosts;
    // Balancers whose X-Forwarded-For names the client that limits and logs
    // count (server/trusted_proxies.h); none: the header is ignored.
    TrustedProxies trusted_proxies;
    int beam_size = DecodingOptions{}.beam_size;  // alternatives go up to beam_size - 1
    int threads = 0;                     // kernel threads of the library (0: every core)
    std::size_t max_body_bytes = 1 << 20;
    // A connection that sends nothing (or stops mid-request) for this long is
    // closed, as is a kept-alive one that sends no next request.
    std::chrono::seconds io_timeout{10};
    // The whole head of a request (request line and headers) and its whole
    // body must arrive within these, however slowly the bytes trickle in
    // (server/connection_gate.h).
    std::chrono::seconds header_timeout{10};
    std::chrono::seconds body_timeout{60};
    // Connections open at once from one address (0: no cap); trusted proxies
    // are exempt.
    int connections_per_address = 32;
    // Requests served at once; as many more whose heads have arrived may wait
    // for a thread, and past that they get 503. /health and /metrics have
    // threads of their own (server/gated_http_server.h).
    int connection_threads = 64;
    // Translation requests held at once (decoding or waiting for their turn)
    // and how long one may wait for its turn; past either, 503 with
    // Retry-After. As many as connection_threads, so that no thread is left
    // idle while requests are refused.
    std::size_t queue_limit = 64;
    std::chrono::seconds queue_timeout{30};
    // One line per request on standard error (server/request_log.h).
    bool log_requests = true;
    LogFormat log_format = LogFormat::text;
    bool log_addresses = false;  // whole client addresses instead of masked ones
    // GET /metrics in Prometheus's text format (server/server_metrics.h);
    // with a token, only for requests that bear it (Authorization: Bearer).
    bool metrics = false;
    std::string metrics_token;
    // POST /translate_file: the largest upload, and how long a translated
    // file waits for its download before it is deleted.
    std::size_t file_limit_bytes = std::size_t{20} << 20;
    std::chrono::milliseconds file_lifetime = std::chrono::minutes(30);
    // How many translated files, and bytes of them, wait at once (server/file_store.h).
    FileStoreLimits file_store;
    // The translation memory's file (memory/translation_memory.h): every
    // sentence is looked up in it before the model translates it; empty:
    // no memory. With suggestions, POST /suggest stores pairs in it.
    std::string memory_file;
    bool suggestions = false;
    // With it, the request limits, the API keys and the translated files are
    // those every replica shares through this Redis (server/shared/); while it
    // cannot be reached, /health and the requests that need it answer 503.
    std::optional<StorageAddress> shared_storage;
    // After a stop signal (drain()): how long /health answers 503 while
    // requests are still served, so that a balancer takes the server out
    // before it refuses any; skipped when nothing asked /health lately.
    std::chrono::seconds drain_grace{3};
    StorageTimeouts storage_timeouts;
};

class ApiServer {
public:
    // A server without its model yet: once bound and running it answers
    // /health (503 "loading") and /metrics, and 503 to everything else until
    // serve_model(). Throws nllb::Error for settings the library refuses
    // (such as the beam size), memory::MemoryError for a memory file that
    // cannot be used.
    explicit ApiServer(ServerSettings settings);
    // The server with its model (serve_model at once).
    ApiServer(ServerSettings settings, const Translator& translator);
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // Opens the listening socket and returns its port. Throws
    // std::runtime_error when the address cannot be bound.
    int bind();
    // Serves until stop(); requests in flight are answered before it returns.
    void run();
    // Safe from any thread, also before run().
    void stop();

    // Starts translating with translator (which must outlive the server) once
    // one sentence of it has been translated: /health says "ok" from then on.
    // load_seconds is reported in the metrics. Throws nllb::Error when the
    // model has no language this server knows or cannot translate.
    void serve_model(const Translator& translator, double load_seconds = 0.0);
    // /health says "draining" at once; requests are still served for
    // ServerSettings::drain_grace when /health was asked in the last 10 s
    // (a balancer's checks), then those that would use the model get 503 and,
    // once those admitted before have been answered, the server stops.
    // Safe from any thread, also before run().
    void drain();

    // FLORES-200 codes of the languages the model has, in the table's order.
    const std::vector<std::string>& languages() const;
    // Requests the scheduler translated together in its largest round.
    std::size_t largest_round() const;
    // The private folder the translated files wait in for their download
    // (empty with shared storage).
    std::string file_folder() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nllb::server
