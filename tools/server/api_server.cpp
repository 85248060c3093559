#include "server/api_server.h"

#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "api/span_translation.h"
#include "api/translation_options.h"
#include "arguments/program_messages.h"
#include "error.h"
#include "html/html_document.h"
#include "languages/language_detection.h"
#include "languages/model_languages.h"
#include "memory/memory_recall.h"
#include "memory/translation_memory.h"
#include "server/access_control.h"
#include "server/api_description.h"
#include "server/api_error.h"
#include "server/client_connection.h"
#include "server/file_translation.h"
#include "server/gated_http_server.h"
#include "server/listen_failure.h"
#include "server/request_body.h"
#include "server/request_fields.h"
#include "server/route_table.h"
#include "server/server_lifecycle.h"
#include "server/server_metrics.h"
#include "server/shared/shared_access.h"
#include "server/shared/shared_file_store.h"
#include "server/translation_scheduler.h"
#include "server/translator_engine.h"
#include "server/web_page.h"
#include "text/language_codes.h"

namespace nllb::server {
namespace {

using languages::detect_languages;
using languages::DetectedLanguage;
using nlohmann::json;

std::string dump(const json& value) {
    // Replacing invalid UTF-8 keeps a client's bad bytes echoed in an error
    // from turning the answer into an exception.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void send_json(httplib::Response& response, const json& value, int status = 200) {
    response.status = status;
    response.set_content(dump(value), "application/json");
}

void send_error(httplib::Response& response, int status, const std::string& message) {
    send_json(response, json{{"error", message}}, status);
}

// What the request on this thread read and translated, for its log line: a
// connection's requests are handled one after another on one thread, from
// the pre-routing handler to the logger.
struct RequestStats {
    std::chrono::steady_clock::time_point started;
    std::chrono::system_clock::time_point received;
    bool routed = false;  // the pre-routing handler saw it (a malformed request is not)
    std::size_t characters_in = 0;
    std::size_t characters_out = 0;
    std::size_t sentences = 0;
    std::size_t styles_unplaced = 0;  // HTML blocks whose styles the alignment could not place
    // Whose pairs of the translation memory the request reads and writes:
    // its API key's (memory/translation_memory.h), "" for the shared ones.
    std::string memory_owner{};
};
thread_local RequestStats request_stats;

std::size_t count_characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Connections the kernel completes for the server before it accepts them
// (capped by the system's net.core.somaxconn).
constexpr int listen_backlog = 1024;

// Retry-After of a request refused because the server holds as many as it
// takes: long enough that a flood's retries do not come back as one at once.
constexpr int busy_retry_seconds = 5;

// Retry-After of a request refused because the shared storage cannot be
// reached: about when the watcher will have asked Redis twice more.
constexpr int storage_retry_seconds = 1;

// The status logged for a request whose client left before its answer
// (the number other servers log for it; the client never sees it).
constexpr int client_closed_status = 499;

std::string status_message(int status) {
    switch (status) {
    case 400: return "Bad request";
    case 403: return "Forbidden";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 408: return "Request timeout";
    case 413: return "Request entity too large";
    case 414: return "Request URI too long";
    case 415: return "Unsupported media type";
    case 429: return "Too many requests";
    case 499: return "Client closed request";
    default: return status >= 500 ? "Internal server error" : "Request refused";
    }
}

}  // namespace

struct ApiServer::State {
    explicit State(ServerSettings s)
        : settings(std::move(s)),
          shared(settings.shared_storage ? std::make_unique<SharedStorage>(
                                               *settings.shared_storage, settings.storage_timeouts)
                                         : nullptr),
          keys(settings.api_keys),
          metrics_keys(settings.metrics_token.empty()
                           ? std::vector<std::string>{}
                           : std::vector<std::string>{settings.metrics_token}),
          limiter(settings.req_limit),
          failed_keys(settings.failed_key_limit),
          options(make_options(settings)),
          memory(settings.memory_file.empty()
                     ? nullptr
                     : std::make_unique<memory::TranslationMemory>(settings.memory_file)),
          scheduler(SchedulerLimits{
              settings.queue_limit, decoding_requests(settings),
              std::chrono::duration_cast<std::chrono::milliseconds>(settings.queue_timeout)}),
          http(connection_settings(settings)) {
        metrics.set_waiting_requests([this] { return scheduler.waiting(); });
    }

    static ConnectionSettings connection_settings(const ServerSettings& settings) {
        ConnectionSettings connections;
        connections.gate.header_timeout = settings.header_timeout;
        connections.gate.idle_timeout = settings.io_timeout;
        connections.gate.per_address =
            static_cast<std::size_t>(std::max(0, settings.connections_per_address));
        // Past the descriptor limit accept() would fail in a loop; some
        // descriptors stay for the model, the store and the log.
        if (rlimit files{};
            getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
            connections.gate.total = std::min<std::size_t>(
                connections.gate.total,
                files.rlim_cur > 128 ? files.rlim_cur - 64 : files.rlim_cur / 2);
        connections.body_timeout = settings.body_timeout;
        connections.io_timeout = settings.io_timeout;
        connections.threads = static_cast<std::size_t>(std::max(1, settings.connection_threads));
        connections.waiting = connections.threads;
        const TrustedProxies& proxies = settings.trusted_proxies;
        connections.exempt = [&proxies](const std::string& address) {
            return proxies.trusts(address);
        };
        connections.is_check = [](std::string_view path) {
            const Route* route = find_route(path);
            return route && (route->id == RouteId::health || route->id == RouteId::metrics);
        };
        return connections;
    }

    static TranslationOptions make_options(const ServerSettings& settings) {
        TranslationOptions options;
        options.beam_size = settings.beam_size;
        options.threads = settings.threads;
        validate(options);
        return options;
    }

    // The most requests the shared decode can give rows at once: each holds at
    // least its beam of them (nllb::SharedDecode).
    static std::size_t decoding_requests(const ServerSettings& settings) {
        return static_cast<std::size_t>(std::max<std::int64_t>(1, SharedDecodeLimits{}.max_rows / settings.beam_size));
    }

    // Translates for the client of `client`, letting go of the request as
    // soon as that client has left. The connection is looked for at the
    // scheduler's first question, so that a request refused at once or
    // answered within its first wait never searches the descriptors.
    std::vector<TextResult> translate_for(const httplib::Request& client, TranslationRequest request) {
        if (memory) {
            std::vector<TextRequest> texts;
            for (const std::string& text : request.texts)
                texts.push_back({text, request.source, request.target});
            try {
                request.recall = std::make_shared<const memory::Recall>(
                    *memory, request_stats.memory_owner, texts, max_sentence_parts);
            } catch (const memory::MemoryError& error) {
                throw ApiError(500,
                               std::string("Cannot read the translation memory: ") + error.what());
            }
            // Everything recalled: the model has nothing to do.
            if (request.recall->model_requests().empty()) {
                std::vector<TextResult> results;
                const auto translations = request.recall->assemble({});
                for (std::size_t i = 0; i < translations.size(); ++i) {
                    results.push_back(
                        text_result(translations[i], request.target, request.aligned));
                    results.back().recalled = request.recall->recalled(i);
                }
                return results;
            }
        }
        std::optional<ClientConnection> connection;
        return scheduler.translate(std::move(request), [&] {
            if (!connection)
                connection.emplace(SocketEnd{client.local_addr, client.local_port},
                                   SocketEnd{client.remote_addr, client.remote_port});
            return connection->still_connected();
        });
    }

    void find_languages() {
        languages = languages::model_languages(*translator);
        language_set.insert(languages.begin(), languages.end());
    }

    // The FLORES-200 code of a client's code, when the model has it.
    std::optional<std::string> model_language(const std::string& code) const {
        std::string flores = text::to_flores(code);
        if (language_set.count(flores)) return flores;
        return std::nullopt;
    }

    json language_entry(const std::string& flores) const {
        const text::Language* language = text::find_language(flores);
        return {{"code", std::string(text::api_code(flores))},
                {"name", language ? std::string(language->name) : flores}};
    }

    // The best detected language the model has; English (or the first of the
    // model's languages) with confidence 0 when nothing is recognised.
    DetectedLanguage detect(std::string_view text, bool html = false) const {
        auto detected = languages::detect_language(text, html, [this](std::string_view flores) {
            return language_set.count(std::string(flores)) > 0;
        });
        if (detected) return std::move(*detected);
        const std::string fallback = language_set.count("eng_Latn") ? "eng_Latn" : languages.front();
        return {fallback, 0.0};
    }

    // The address a request's limits and log line are kept under.
    std::string client_of(const httplib::Request& request) const {
        return client_address(request, settings.trusted_proxies);
    }

    std::string too_many_invalid_keys() const {
        return "Too many invalid API keys from this address: " +
               std::to_string(settings.failed_key_limit) + " per 1 minute";
    }

    void check_access(const httplib::Request& request, const json& fields) {
        std::string client = client_of(request);
        request_stats.memory_owner.clear();
        std::string key;
        if (keys.required()) {
            key = string_field(fields, "api_key");
            if (key.empty()) throw ApiError(403, "Please contact the server operator to get an API key");
            // Checked before the key, or the answer would tell a guessed key apart.
            if (failed_keys.exhausted(client)) throw ApiError(429, too_many_invalid_keys());
        }
        const bool admitted_key =
            shared ? admit_shared_request(client, key) : admit_local_request(client, key);
        if (!admitted_key) {
            failed_keys.admit(client);
            throw ApiError(403, "Invalid API key");
        }
        if (keys.required()) request_stats.memory_owner = memory::memory_owner(key);
    }

    // Whether this process's keys take key (when keys are required); counts
    // the request against this process's limit. Throws ApiError (429).
    bool admit_local_request(std::string client, const std::string& key) {
        if (keys.required()) {
            if (!keys.accepts(key)) return false;
            client = "key:" + key;
        }
        if (!limiter.admit(client)) throw over_limit();
        return true;
    }

    // The same against the keys and limits every replica shares: one round
    // trip, and none when there are neither keys nor a limit.
    bool admit_shared_request(const std::string& address, const std::string& key) {
        if (!keys.required() && settings.req_limit == 0) return true;
        load_shared_keys_once();
        const std::string client = keys.required() ? "key:" + key : address;
        switch (admit_shared(*shared, client,
                             keys.required() ? std::optional<std::string_view>(key) : std::nullopt,
                             settings.req_limit)) {
            case SharedVerdict::admitted: return true;
            case SharedVerdict::unknown_key: return false;
            case SharedVerdict::over_limit: break;
        }
        throw over_limit();
    }

    ApiError over_limit() const {
        return ApiError(429, "Slowdown: " + std::to_string(settings.req_limit) + " per 1 minute");
    }

    // The --api-keys file's keys go to the shared storage once Redis has
    // taken them, which may be long after the start, and again each time
    // Redis comes back, which may have lost them.
    void load_shared_keys_once() {
        if (settings.api_keys.empty()) return;
        const std::uint64_t generation = shared->reconnections() + 1;
        if (shared_keys_loaded == generation) return;
        const std::lock_guard lock(shared_keys_mutex);
        if (shared_keys_loaded == generation) return;
        const auto left_out = load_shared_keys(*shared, settings.api_keys);
        if (!left_out.empty())
            std::fprintf(
                stderr, "%zu key(s) of --api-keys left out: removed with nllb-server keys remove\n",
                left_out.size());
        shared_keys_loaded = generation;
    }

    void check_char_limit(const std::vector<std::string>& texts) const {
        std::size_t characters = 0;
        for (const auto& text : texts) characters += count_characters(text);
        request_stats.characters_in = characters;
        if (settings.char_limit < 0) return;
        if (characters > static_cast<std::size_t>(settings.char_limit))
            throw ApiError(400, "Invalid request: request (" + std::to_string(characters) +
                                    ") exceeds text limit (" + std::to_string(settings.char_limit) + ")");
    }

    // One q entry: its source language and, for HTML, its parsed document,
    // whose blocks' plain texts are what gets translated.
    struct Entry {
        std::string source;
        std::optional<html::HtmlDocument> document;
        std::vector<std::string> block_texts;  // HTML: markup::plain_text of each block
        std::vector<TextResult> results;       // one per text of the entry
    };

    // Translates every entry; entries of one source language go to the
    // scheduler as one request, so an array is decoded in shared batches.
    void translate_entries(const httplib::Request& client, std::vector<Entry>& entries,
                           const std::vector<std::string>& q, const std::string& target, int alternatives) {
        std::map<std::string, std::vector<std::size_t>> by_source;
        for (std::size_t i = 0; i < entries.size(); ++i) by_source[entries[i].source].push_back(i);
        for (const auto& [source, members] : by_source) {
            std::vector<std::string> texts;
            bool aligned = false;
            for (const std::size_t i : members) {
                if (entries[i].document) {
                    texts.insert(texts.end(), entries[i].block_texts.begin(),
                                 entries[i].block_texts.end());
                    aligned = true;
                } else {
                    texts.push_back(q[i]);
                }
            }
            std::vector<TextResult> results;
            if (!texts.empty()) {
                try {
                    results = translate_for(client, {std::move(texts), source, target, alternatives + 1, aligned});
                } catch (const Error& error) {
                    throw ApiError(500, std::string("Cannot translate text: ") + error.what());
                }
            }
            std::size_t next = 0;
            for (const std::size_t i : members) {
                const std::size_t count = entries[i].document ? entries[i].block_texts.size() : 1;
                entries[i].results.assign(std::make_move_iterator(results.begin() + static_cast<std::ptrdiff_t>(next)),
                                          std::make_move_iterator(results.begin() + static_cast<std::ptrdiff_t>(next + count)));
                next += count;
            }
        }
    }

    // The translation of an entry and its alternatives: for HTML, the document
    // written with alternative k of each of its blocks (its best where it has
    // fewer), each block's markup projected onto its translation, as a text's
    // alternatives join its sentences'.
    static std::pair<std::string, std::vector<std::string>> entry_answer(const Entry& entry, int alternatives) {
        if (!entry.document) {
            const auto& hypotheses = entry.results.front().hypotheses;
            return {hypotheses.front(), {hypotheses.begin() + 1, hypotheses.end()}};
        }
        const auto& blocks = entry.document->blocks();
        std::pair<std::string, std::vector<std::string>> answer;
        for (std::size_t k = 0; k <= static_cast<std::size_t>(alternatives); ++k) {
            bool any = k == 0;
            std::vector<markup::Translation> translations;
            translations.reserve(blocks.size());
            for (const TextResult& result : entry.results) {
                any |= k < result.aligned.size();
                translations.push_back(result.aligned.empty() ? markup::Translation{}
                                                              : hypothesis_for_alternative(result.aligned, k));
            }
            if (!any) continue;
            const markup::BlockProjections projected = markup::project_blocks(blocks, translations);
            if (k == 0) {
                request_stats.styles_unplaced += projected.fell_back;
                answer.first = entry.document->render(projected.projections);
            } else {
                answer.second.push_back(entry.document->render(projected.projections));
            }
        }
        return answer;
    }

    void handle_translate(const httplib::Request& request, httplib::Response& response) {
        const json fields = request_fields(request);
        check_access(request, fields);
        bool is_array = false;
        const std::vector<std::string> texts = texts_field(fields, is_array);
        const std::string source_code = string_field(fields, "source");
        const std::string target_code = string_field(fields, "target");
        if (source_code.empty()) throw ApiError(400, "Invalid request: missing source parameter");
        if (target_code.empty()) throw ApiError(400, "Invalid request: missing target parameter");
        std::string format = string_field(fields, "format");
        if (format.empty()) format = "text";
        if (format != "text" && format != "html") throw ApiError(400, format + " format is not supported");
        const long long alternatives = integer_field(fields, "alternatives", 0);
        if (alternatives < 0 || alternatives > settings.beam_size - 1)
            throw ApiError(400, "Invalid request: alternatives must be between 0 and " +
                                    std::to_string(settings.beam_size - 1));
        check_char_limit(texts);

        const bool automatic = source_code == "auto";
        std::optional<std::string> source;
        if (!automatic) {
            source = model_language(source_code);
            if (!source) throw ApiError(400, source_code + " is not supported");
        }
        const auto target = model_language(target_code);
        if (!target) throw ApiError(400, target_code + " is not supported");

        const bool html = format == "html";
        std::vector<Entry> entries(texts.size());
        json translated = json::array(), others = json::array(), detected = json::array(),
             recalled = json::array();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (automatic) {
                const DetectedLanguage language = detect(texts[i], html);
                entries[i].source = language.flores;
                detected.push_back({{"confidence", language.confidence},
                                    {"language", std::string(text::api_code(language.flores))}});
            } else {
                entries[i].source = *source;
            }
            if (html) {
                try {
                    entries[i].document.emplace(texts[i]);
                } catch (const html::HtmlError& error) {
                    throw ApiError(400, std::string("Invalid request: ") + error.what());
                }
                for (const markup::Block& block : entries[i].document->blocks())
                    entries[i].block_texts.push_back(markup::plain_text(block));
            }
        }
        translate_entries(request, entries, texts, *target, static_cast<int>(alternatives));
        for (const auto& entry : entries) {
            for (const auto& result : entry.results) request_stats.sentences += result.sentences;
            recalled.push_back(memory_mark(entry.results));
            auto [translation, alternative_texts] = entry_answer(entry, static_cast<int>(alternatives));
            request_stats.characters_out += count_characters(translation);
            translated.push_back(std::move(translation));
            others.push_back(std::move(alternative_texts));
        }
        json answer = {{"translatedText", is_array ? translated : translated.front()}};
        if (alternatives > 0) answer["alternatives"] = is_array ? others : others.front();
        if (automatic) answer["detectedLanguage"] = is_array ? detected : detected.front();
        if (memory) answer["fromMemory"] = is_array ? recalled : recalled.front();
        send_json(response, answer);
    }

    // How much of a text came from the translation memory: its sentences
    // (all of them when the whole text was found) of all.
    static json memory_mark(const std::vector<TextResult>& results) {
        std::size_t recalled = 0, sentences = 0;
        for (const TextResult& result : results) {
            recalled += result.recalled;
            sentences += result.sentences;
        }
        return {{"sentences", recalled}, {"of", sentences}};
    }

    // POST /suggest: stores a pair in the translation memory, for the
    // request's key (or shared without keys), replacing the pair it had for
    // the same source text.
    void handle_suggest(const httplib::Request& request, httplib::Response& response) {
        const json fields = request_fields(request);
        check_access(request, fields);
        if (!settings.suggestions || !memory)
            throw ApiError(403, "Suggestions are disabled on this server.");
        memory::MemoryEntry entry;
        entry.source = string_field(fields, "q");
        entry.translation = string_field(fields, "s");
        const std::string source_code = string_field(fields, "source");
        const std::string target_code = string_field(fields, "target");
        using Field = std::pair<const std::string*, const char*>;
        for (const auto& [value, name] :
             {Field{&entry.source, "q"}, Field{&entry.translation, "s"},
              Field{&source_code, "source"}, Field{&target_code, "target"}})
            if (value->empty())
                throw ApiError(400, std::string("Invalid request: missing ") + name + " parameter");
        check_char_limit({entry.source, entry.translation});
        const auto source = model_language(source_code);
        if (!source) throw ApiError(400, source_code + " is not supported");
        const auto target = model_language(target_code);
        if (!target) throw ApiError(400, target_code + " is not supported");
        if (*source == *target)
            throw ApiError(400, "Invalid request: source and target are the same language");
        entry.source_language = *source;
        entry.target_language = *target;
        entry.owner = request_stats.memory_owner;
        if (const auto refusal = memory::entry_refusal(entry))
            throw ApiError(400, "Invalid request: " + *refusal);
        try {
            memory->remember({entry});
        } catch (const memory::MemoryError& error) {
            throw ApiError(500, std::string("Cannot store the suggestion: ") + error.what());
        }
        send_json(response, json{{"success", true}});
    }

    void handle_translate_file(const httplib::Request& request, httplib::Response& response) {
        // Refused before the work when its result could not be kept.
        if (shared && !shared->reachable())
            throw StorageUnavailable("the shared storage cannot be reached");
        files->translate(request, response);
    }

    void handle_detect(const httplib::Request& request, httplib::Response& response) {
        const json fields = request_fields(request);
        check_access(request, fields);
        bool is_array = false;
        const std::vector<std::string> texts = texts_field(fields, is_array);
        if (is_array) throw ApiError(400, "Invalid request: q must be a string");
        check_char_limit(texts);
        json answer = json::array();
        for (const auto& language : detect_languages(texts.front(), false))
            if (language_set.count(language.flores))
                answer.push_back({{"confidence", language.confidence},
                                  {"language", std::string(text::api_code(language.flores))}});
        if (answer.empty()) {
            const DetectedLanguage fallback = detect(texts.front());
            answer.push_back({{"confidence", fallback.confidence},
                              {"language", std::string(text::api_code(fallback.flores))}});
        }
        send_json(response, answer);
    }

    void handle_languages(httplib::Response& response) const {
        json targets = json::array();
        for (const auto& flores : languages) targets.push_back(std::string(text::api_code(flores)));
        json answer = json::array();
        for (const auto& flores : languages) {
            json entry = language_entry(flores);
            entry["targets"] = targets;
            answer.push_back(std::move(entry));
        }
        send_json(response, answer);
    }

    // The source a client starts from is detection, as LibreTranslate's
    // default; the target the first of Spanish and French the model has.
    void handle_settings(httplib::Response& response) const {
        const std::string english = language_set.count("eng_Latn") ? "eng_Latn" : languages.front();
        std::string target = english;
        for (const char* preferred : {"spa_Latn", "fra_Latn"})
            if (language_set.count(preferred) && target == english) target = preferred;
        const json source = {{"code", "auto"}, {"name", "Auto Detect"}};
        send_json(response,
                  json{{"charLimit", settings.char_limit},
                       {"frontendTimeout", 500},
                       {"apiKeys", keys.required()},
                       {"keyRequired", keys.required()},
                       {"suggestions", settings.suggestions},
                       {"filesTranslation", true},
                       {"supportedFilesFormat", FileTranslation::supported_formats()},
                       {"language", {{"source", source}, {"target", language_entry(target)}}}});
    }

    // Until the model is ready, and while draining, the routes that need the
    // model get 503 before their body is read.
    bool refused_until_ready(const Route* route, httplib::Response& response) {
        if (!route || !route->needs_model) return false;
        const ServerPhase phase = lifecycle.phase();
        if (phase == ServerPhase::ready) return false;
        send_error(response, 503,
                   phase == ServerPhase::loading ? "The server is loading its model"
                                                 : "The server is shutting down");
        response.set_header("Retry-After", "1");
        response.set_header("Connection", "close");
        return true;
    }

    void count_request(const std::string& path, int status, double duration_ms,
                       const RequestStats& stats) {
        metrics.record_request(path, status, duration_ms / 1000.0);
        const Route* route = find_route(path);
        if (route && route->counts_translated_text && status == 200)
            metrics.record_translation(stats.characters_in, stats.sentences);
    }

    // /health answers from the lifecycle alone, never touching the engine, so
    // that a flood of checks cannot slow translations; it is neither keyed nor
    // rate-limited. /metrics is served with --metrics, behind its token if set.
    // A request that needs the shared storage while Redis is unreachable (or
    // refuses to write): nothing of it was kept, and it may be sent again.
    static void refuse_without_storage(httplib::Response& response) {
        send_error(response, 503, "Service unavailable: the shared storage cannot be reached");
        response.set_header("Retry-After", std::to_string(storage_retry_seconds));
    }

    void handle_health(httplib::Response& response) {
        last_health_check = std::chrono::steady_clock::now().time_since_epoch().count();
        const ServerPhase phase = leaving ? ServerPhase::draining : lifecycle.phase();
        const HealthAnswer answer = health_answer(phase, !shared || shared->reachable());
        response.status = answer.status;
        response.set_header("Cache-Control", "no-store");
        response.set_content(answer.body, "application/json");
    }

    void handle_metrics(const httplib::Request& request, httplib::Response& response) {
        if (metrics_keys.required() && !bears_metrics_token(request, response)) return;
        response.set_header("Cache-Control", "no-store");
        response.set_content(metrics.render(), metrics_content_type);
    }

    // Whether a /metrics request bears the token; if not, its answer is set.
    // Wrong tokens count against the client's invalid keys, as API keys do,
    // so that the token cannot be guessed at speed either.
    bool bears_metrics_token(const httplib::Request& request, httplib::Response& response) {
        const std::string client = client_of(request);
        if (failed_keys.exhausted(client)) {
            send_error(response, 429, too_many_invalid_keys());
            return false;
        }
        const std::string authorization = request.get_header_value("Authorization");
        const auto token = bearer_token(authorization);
        if (token && metrics_keys.accepts(*token)) return true;
        if (token) failed_keys.admit(client);
        response.set_header("WWW-Authenticate", "Bearer");
        send_error(response, 401, "Unauthorized: /metrics needs its bearer token");
        return false;
    }

    // Takes the model into service once one sentence has gone through the
    // whole path a request takes (scheduler, engine, library).
    void serve_model(const Translator& model, double load_seconds) {
        translator = &model;
        scheduler.start(translator_engine(model, options, {},
                                          [this](std::size_t sentences, std::size_t tokens) {
                                              metrics.record_batch(sentences, tokens);
                                          }));
        find_languages();
        if (languages.empty()) throw Error("the model has no language code of NLLB-200");
        metrics.set_model_load_seconds(load_seconds);
        const std::string source = language_set.count("eng_Latn") ? "eng_Latn" : languages.front();
        const std::string target =
            languages.size() > 1 && languages.front() == source ? languages[1] : languages.front();
        try {
            const auto results = scheduler.translate({{"Hello world."}, source, target, 1});
            if (results.size() != 1 || results.front().hypotheses.empty())
                throw Error("no translation came back");
        } catch (const Error& error) {
            throw Error(std::string("the model failed its first translation: ") + error.what());
        }
        lifecycle.set_ready();
    }

    // Wraps a handler so that every refusal becomes LibreTranslate's JSON
    // error, and gives it the request with its body read up to limit bytes.
    httplib::Server::HandlerWithContentReader guarded(
        void (State::*handler)(const httplib::Request&, httplib::Response&), std::size_t limit) {
        return [this, handler, limit](const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader& content) {
            bool body_read = false;
            try {
                // A drain waits for the requests admitted here and refuses later ones.
                const ServerLifecycle::Work work(lifecycle);
                if (!work.admitted()) throw ApiError(503, "The server is shutting down");
                const httplib::Request read = read_body(request, content, limit);
                body_read = true;
                (this->*handler)(read, response);
            } catch (const ApiError& error) {
                send_error(response, error.status(), error.what());
            } catch (const SchedulerBusy& error) {
                send_error(response, 503, std::string("Slowdown: ") + error.what());
                response.set_header("Retry-After", std::to_string(busy_retry_seconds));
            } catch (const RequestAbandoned&) {
                // Nobody reads the answer; the status is for the log and the
                // metrics, and nothing is written to the connection.
                GatedHttpServer::abandon_current_request();
                response.status = client_closed_status;
                response.set_header("Connection", "close");
            } catch (const StorageUnavailable&) {
                refuse_without_storage(response);
            } catch (const StorageError&) {
                refuse_without_storage(response);
            } catch (const std::exception& error) {
                send_error(response, 500, std::string("Cannot translate text: ") + error.what());
            }
            // What is left of an unread body would be taken for the next request.
            if (!body_read) response.set_header("Connection", "close");
        };
    }

    void install_routes() {
        // Without keys anyone who reaches the port may use it, so a page's
        // script must not reach it through DNS rebinding; on loopback the
        // check stays with keys too.
        const bool check_host = !keys.required() || is_loopback_host(settings.host);
        const HostAllowList hosts(settings.host, settings.allowed_hosts);
        const std::size_t max_body = settings.max_body_bytes;
        // An upload's form holds its other fields and boundaries besides the file.
        const std::size_t max_upload = settings.file_limit_bytes + (std::size_t{64} << 10);
        http.set_payload_max_length(std::max(max_body, max_upload));
        http.set_read_timeout(settings.io_timeout.count(), 0);
        http.set_write_timeout(settings.io_timeout.count(), 0);
        http.set_keep_alive_timeout(settings.io_timeout.count());
        // An answer's headers and body go out in two writes; with Nagle's
        // algorithm the body would wait for the client's delayed ACK (40 ms)
        // on every request of a kept-alive connection, such as a balancer's.
        http.set_tcp_nodelay(true);
        // SO_REUSEADDR lets a restarted server take its port back at once; the
        // library's default SO_REUSEPORT is left out, since it would let a
        // second process bind the same port and receive part of the requests.
        http.set_socket_options([](socket_t sock) {
            const int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });

        // Runs on the headers, before any of the body is read.
        http.set_pre_routing_handler([this, check_host, hosts, max_body, max_upload](
                                         const httplib::Request& request,
                                         httplib::Response& response) {
            request_stats = {std::chrono::steady_clock::now(), std::chrono::system_clock::now(),
                             true};
            if (check_host && !hosts.allows(request.get_header_value("Host")) &&
                !is_hostless_health_check(request.path, request.has_header("Host"),
                                          request.remote_addr)) {
                send_error(response, 403,
                           "Host not allowed: this server answers to localhost, its own address "
                           "and the names given with --allowed-hosts");
                response.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Bodies are taken as sent: a compressed one would be inflated
            // past every cap before a handler saw it, and LibreTranslate's
            // clients (browsers' forms, the npm client) never compress one.
            const std::string encoding = request.get_header_value("Content-Encoding");
            if (!encoding.empty() && encoding != "identity") {
                send_error(
                    response, 415,
                    "Unsupported media type: request bodies are taken without Content-Encoding");
                response.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            const Route* route = find_route(request.path);
            const std::string length = request.get_header_value("Content-Length");
            if (!length.empty()) {
                std::size_t bytes = 0;
                const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
                const std::size_t most =
                    route && route->body_limit == BodyLimit::upload ? max_upload : max_body;
                if (error != std::errc() || end != length.data() + length.size() || bytes > most) {
                    send_error(response, 413, "Request entity too large: the body may hold at most " +
                                                  std::to_string(most) + " bytes");
                    response.set_header("Connection", "close");
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            if (refused_until_ready(route, response))
                return httplib::Server::HandlerResponse::Handled;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        if (!settings.cors_origin.empty()) {
            const std::string origin = settings.cors_origin;
            http.set_post_routing_handler([origin](const httplib::Request&, httplib::Response& response) {
                response.set_header("Access-Control-Allow-Origin", origin);
                response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
                response.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
                response.set_header("Vary", "Origin");
            });
            http.Options(".*", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        }
        // Statuses the library sets itself (404, 413 on a chunked body, 400 on
        // a malformed request line) get the same JSON body as ours.
        http.set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            send_error(response, response.status, status_message(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
        http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            send_error(response, 500, "Internal server error");
        });

        {
            const bool log_requests = settings.log_requests;
            const LogFormat format = settings.log_format;
            const bool show_address = settings.log_addresses;
            http.set_logger([this, log_requests, format, show_address](
                                const httplib::Request& request,
                                const httplib::Response& response) {
                const RequestStats stats = std::exchange(request_stats, {});
                const double duration_ms =
                    stats.routed ? std::chrono::duration<double, std::milli>(
                                       std::chrono::steady_clock::now() - stats.started)
                                       .count()
                                 : 0.0;
                count_request(request.path, response.status, duration_ms, stats);
                if (!log_requests) return;
                // A route's label, not its path: a download's name is its only
                // key, and holds the client's file name.
                const Route* route = find_route(request.path);
                const RequestRecord record{
                    stats.routed ? stats.received : std::chrono::system_clock::now(),
                    route ? std::string(route->metric_label) : request.path,
                    response.status,
                    duration_ms,
                    client_of(request),
                    stats.characters_in,
                    stats.characters_out,
                    stats.sentences,
                    stats.styles_unplaced};
                // One write per line, so that lines of requests answered at
                // once never interleave.
                const std::string line = format_request(record, format, show_address) + '\n';
                std::fwrite(line.data(), 1, line.size(), stderr);
            });
        }
        files = std::make_unique<FileTranslation>(
            FileTranslationServices{
                [this](const httplib::Request& request, const json& fields) {
                    check_access(request, fields);
                },
                [this](const std::vector<std::string>& texts) { check_char_limit(texts); },
                [this](const std::string& code) { return model_language(code); },
                [this](std::string_view text) { return detect(text).flores; },
                [this](const httplib::Request& client, TranslationRequest request) {
                    auto results = translate_for(client, std::move(request));
                    for (const TextResult& result : results) {
                        request_stats.sentences += result.sentences;
                        if (!result.hypotheses.empty())
                            request_stats.characters_out +=
                                count_characters(result.hypotheses.front());
                    }
                    return results;
                },
                [hosts](std::string_view host) { return hosts.allows(host); }},
            settings.file_limit_bytes, make_file_store());
        for (const Route& route : routes()) {
            if (route.id == RouteId::metrics && !settings.metrics) continue;
            const std::string pattern = path_pattern(route);
            const std::size_t limit = route.body_limit == BodyLimit::upload ? max_upload : max_body;
            if (route.method == "POST") http.Post(pattern, guarded(post_handler(route.id), limit));
            else http.Get(pattern, get_handler(route.id));
        }
    }

    std::unique_ptr<TranslatedFiles> make_file_store() {
        if (shared)
            return std::make_unique<SharedFileStore>(*shared, settings.file_lifetime,
                                                     settings.file_store);
        return std::make_unique<FileStore>(settings.file_lifetime, settings.file_store);
    }

    // Who answers each route of the table: the POSTs, whose bodies guarded() reads...
    using PostHandler = void (State::*)(const httplib::Request&, httplib::Response&);
    static PostHandler post_handler(RouteId id) {
        switch (id) {
            case RouteId::translate: return &State::handle_translate;
            case RouteId::detect: return &State::handle_detect;
            case RouteId::translate_file: return &State::handle_translate_file;
            case RouteId::suggest: return &State::handle_suggest;
            default: throw std::logic_error("a POST route without a handler");
        }
    }

    // ...and the GETs.
    httplib::Server::Handler get_handler(RouteId id) {
        using Request = httplib::Request;
        using Response = httplib::Response;
        switch (id) {
            case RouteId::download_file:
                return [this](const Request& request, Response& response) {
                    try {
                        files->download(request.matches[1].str(), response);
                    } catch (const ApiError& error) {
                        send_error(response, error.status(), error.what());
                    } catch (const StorageUnavailable&) {
                        refuse_without_storage(response);
                    } catch (const StorageError&) {
                        refuse_without_storage(response);
                    }
                };
            case RouteId::languages:
                return [this](const Request&, Response& response) { handle_languages(response); };
            case RouteId::frontend_settings:
                return [this](const Request&, Response& response) { handle_settings(response); };
            case RouteId::health:
                return [this](const Request&, Response& response) { handle_health(response); };
            case RouteId::metrics:
                return [this](const Request& request, Response& response) {
                    handle_metrics(request, response);
                };
            case RouteId::page: return serve_page;
            case RouteId::api_docs: return serve_docs;
            case RouteId::api_description:
                return
                    [description = api_description({tools::program_version(), settings.metrics})](
                        const Request&, Response& response) {
                        response.set_header("Cache-Control", "no-cache");
                        response.set_content(description, "application/json");
                    };
            case RouteId::page_file:
                return [](const Request& request, Response& response) {
                    serve_page_file(request.matches[1].str(), request, response);
                };
            default: throw std::logic_error("a GET route without a handler");
        }
    }

    ServerSettings settings;
    std::unique_ptr<SharedStorage> shared;  // with --shared-storage
    std::mutex shared_keys_mutex;
    std::atomic<std::uint64_t> shared_keys_loaded =
        0;                                   // SharedStorage::reconnections() + 1 when loaded
    const Translator* translator = nullptr;  // set by serve_model
    ApiKeys keys;
    ApiKeys metrics_keys;  // the --metrics-token; none: /metrics is open
    RateLimiter limiter;
    RateLimiter failed_keys;  // by address
    TranslationOptions options;
    std::unique_ptr<memory::TranslationMemory> memory;  // none without --memory
    std::vector<std::string> languages;
    std::set<std::string> language_set;
    ServerLifecycle lifecycle;
    // Set by drain(): /health says "draining" while requests are still taken.
    std::atomic<bool> leaving = false;
    std::atomic<std::chrono::steady_clock::rep> last_health_check{0};  // since the clock's epoch
    ServerMetrics metrics;
    TranslationScheduler scheduler;
    GatedHttpServer http;
    std::unique_ptr<FileTranslation> files;  // made with the routes
};

ApiServer::ApiServer(ServerSettings settings) : state_(std::make_unique<State>(std::move(settings))) {
    state_->install_routes();
}

ApiServer::ApiServer(ServerSettings settings, const Translator& translator)
    : ApiServer(std::move(settings)) {
    serve_model(translator);
}

ApiServer::~ApiServer() = default;

int ApiServer::bind() {
    const auto& settings = state_->settings;
    int port = settings.port;
    if (port == 0) {
        port = state_->http.bind_to_any_port(settings.host);
        if (port < 0) port = 0;
    } else if (!state_->http.bind_to_port(settings.host, port)) {
        port = 0;
    }
    if (port <= 0) {
        const std::string reason = listen_failure_reason(settings.host, settings.port);
        throw std::runtime_error("cannot listen on " + settings.host + ":" +
                                 std::to_string(settings.port) +
                                 (reason.empty() ? "" : ": " + reason));
    }
    state_->http.widen_backlog(listen_backlog);
    return port;
}

void ApiServer::run() { state_->http.listen_after_bind(); }

void ApiServer::stop() { state_->http.stop(); }

void ApiServer::serve_model(const Translator& translator, double load_seconds) {
    state_->serve_model(translator, load_seconds);
}

void ApiServer::drain() {
    State& state = *state_;
    state.leaving = true;
    // A balancer that checks /health needs its checks to fail before it stops
    // sending requests here; a server nobody checks has nobody to wait for.
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point last_check{
        std::chrono::steady_clock::duration(state.last_health_check.load())};
    if (state.settings.drain_grace.count() > 0 && state.last_health_check.load() != 0 &&
        now - last_check < std::chrono::seconds(10))
        std::this_thread::sleep_for(state.settings.drain_grace);
    state_->lifecycle.begin_draining();
    state_->lifecycle.wait_until_idle();
    state_->http.stop();
}

const std::vector<std::string>& ApiServer::languages() const { return state_->languages; }

std::size_t ApiServer::largest_round() const { return state_->scheduler.largest_round(); }

std::string ApiServer::file_folder() const {
    const auto* local = dynamic_cast<const FileStore*>(&state_->files->store());
    return local ? local->folder().string() : std::string();
}

}  // namespace nllb::server
