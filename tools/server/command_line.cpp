/*
 * Turns the program's arguments into an Arguments value and writes the usage text, both from one
 * option table. parse_arguments() builds the table over the value it will return, so that an
 * option writes straight into its field as it is read, and then checks the rules that concern more
 * than one option. usage_text() builds the same table over a throw-away value, just for its help
 * lines. Wrong combinations of options, and lists or URLs that cannot be parsed, are reported as
 * UsageError.
 */
#include "server/command_line.h"

#include "arguments/option_table.h"
#include "server/route_table.h"

namespace nllb::server {
namespace {

using tools::text_option;
using tools::whole_number_option;

// An entry is bound to a field of into, or to a lambda where the value must be converted first,
// for instance to std::size_t or std::chrono::seconds. The table therefore refers to into and must
// not be used once that is gone. The defaults quoted in the help texts are plain words; the values
// themselves come from the initializers of ServerSettings, so a changed default has to be edited
// in both places.
tools::OptionTable option_table(Arguments& into) {
    // The lambdas below capture this reference by reference, which binds them to into.settings
    // itself and not to the local name, so they stay usable after this function has returned.
    ServerSettings& settings = into.settings;
    return tools::OptionTable(
        {
            tools::abbreviated("-m", text_option("--model", "DIR",
                                                 "model directory (model.bin, config.json,\n"
                                                 "shared_vocabulary.json)",
                                                 into.model_dir)),
            text_option("--spm", "FILE", "SentencePiece model of the tokenizer", into.spm_file),
            text_option("--host", "ADDRESS",
                        "address to listen on (default 127.0.0.1: this machine only;\n"
                        "without --api-keys, or on a loopback address, requests whose\n"
                        "Host header names no allowed host are refused)",
                        settings.host),
            whole_number_option("--port", "N", "port (default 5000; 0: any free port)", 0, 65535,
                                settings.port),
            text_option("--api-keys", "FILE",
                        "file with one API key a line; a valid api_key is then required",
                        into.api_keys_file),
            whole_number_option("--char-limit", "N",
                                "most characters of the texts of one request (default: no limit)",
                                -1LL, 1LL << 40, settings.char_limit),
            whole_number_option("--req-limit", "N",
                                "most requests per minute per key or address (default: no limit)",
                                0, 1000000, settings.req_limit),
            whole_number_option("--queue-limit", "N",
                                "most translation requests held at once, decoding or waiting\n"
                                "for their turn (default 64); past it a request gets 503 with\n"
                                "Retry-After",
                                1, 100000,
                                [&settings](long long requests) {
                                    // The bounds 1 and 100000 keep the number positive, so the
                                    // cast to an unsigned type cannot turn a negative number into
                                    // a huge limit.
                                    settings.queue_limit = static_cast<std::size_t>(requests);
                                }),
            whole_number_option("--queue-timeout", "SECONDS",
                                "longest a request waits for its turn to be translated before it\n"
                                "gets 503 with Retry-After (default 30)",
                                1, 86400,
                                [&settings](long long seconds) {
                                    // The lower bound is 1, unlike that of the options where 0
                                    // means no limit, so the wait cannot be made endless or
                                    // switched off from the command line. The same holds for the
                                    // two arrival timeouts below.
                                    settings.queue_timeout = std::chrono::seconds(seconds);
                                }),
            whole_number_option("--header-timeout", "SECONDS",
                                "longest a request's whole head (request line and headers) may\n"
                                "take to arrive, however slowly it trickles (default 10); the\n"
                                "connection waits without holding a thread meanwhile",
                                1, 3600,
                                [&settings](long long seconds) {
                                    settings.header_timeout = std::chrono::seconds(seconds);
                                }),
            whole_number_option("--body-timeout", "SECONDS",
                                "longest a request's whole body may take to arrive (default 60)", 1,
                                3600,
                                [&settings](long long seconds) {
                                    settings.body_timeout = std::chrono::seconds(seconds);
                                }),
            whole_number_option("--connections-per-address", "N",
                                "most connections open at once from one address, past which\n"
                                "a connection gets 429 (default 32; 0: no cap; --trusted-proxies\n"
                                "are exempt)",
                                0, 100000, settings.connections_per_address),
            whole_number_option("--threads", "N",
                                "threads of the translation kernels (default 0: every core)", 0,
                                1024, settings.threads),
            text_option("--cors-origin", "ORIGIN",
                        "allow browser pages of ORIGIN (such as https://example.org)\n"
                        "to call the server (default: no CORS header)",
                        settings.cors_origin),
            text_option("--allowed-hosts", "NAMES",
                        "Host header names to answer besides loopback names and\n"
                        "the bound address, when no API keys are set",
                        [&settings](const std::string& names) {
                            // Replaces the whole list instead of adding to it. The option's name
                            // goes along because the text alone does not say which option it was
                            // given to.
                            settings.allowed_hosts = tools::read_list("--allowed-hosts", names);
                        }),
            text_option("--trusted-proxies", "CIDR,...",
                        "balancers whose X-Forwarded-For header names the client that\n"
                        "request limits and the log count (such as 127.0.0.1/32); the\n"
                        "client is the rightmost hop that is not one of them. Without\n"
                        "it the header is ignored",
                        [&settings](const std::string& list) {
                            // A malformed list surfaces as std::invalid_argument, whose message
                            // does not know about options. Rethrown as UsageError with the
                            // option's name in front, it reaches the caller of parse_arguments()
                            // in the same form as the other mistakes on the command line, and
                            // trusted_proxies keeps its former value.
                            try {
                                settings.trusted_proxies = TrustedProxies(list);
                            } catch (const std::invalid_argument& error) {
                                throw UsageError(std::string("--trusted-proxies: ") + error.what());
                            }
                        }),
            tools::word_option("--log-format",
                               "the line written on standard error for each request: time,\n"
                               "endpoint, status, duration, characters in and out, sentences\n"
                               "(default text)",
                               {"text", "json"},
                               [&settings](const std::string& format) {
                                   // The word list above names just text and json, so the second
                                   // branch stands for text. A third format needs a word in that
                                   // list and a case here, or it would be logged as text.
                                   settings.log_format =
                                       format == "json" ? LogFormat::json : LogFormat::text;
                               }),
            tools::switch_option("--log-addresses",
                                 "log whole client addresses (default: the last part masked)",
                                 settings.log_addresses),
            tools::switch_option("--metrics",
                                 "serve GET /metrics in Prometheus's text format (requests,\n"
                                 "durations, translation work, memory; no address, key or text)",
                                 settings.metrics),
            whole_number_option("--file-limit", "N",
                                "most MiB of a file sent to /translate_file (default 20)", 1, 4096,
                                [&settings](long long mib) {
                                    // Shifting by 20 turns MiB into bytes: 20 becomes 20971520.
                                    // The largest value, 4096, becomes 4294967296, one more than
                                    // 32 bits can hold, which is why the cast comes before the
                                    // shift and not after it.
                                    settings.file_limit_bytes = static_cast<std::size_t>(mib) << 20;
                                }),
            whole_number_option("--stored-files", "N",
                                "most translated files waiting for download at once (default\n"
                                "1000; past it, or past --stored-size, the oldest are deleted,\n"
                                "but none younger than a minute: the upload gets a 503 instead)",
                                1, 1000000,
                                [&settings](long long files) {
                                    settings.file_store.most_files = static_cast<std::size_t>(files);
                                }),
            whole_number_option("--stored-size", "N",
                                "most MiB of translated files waiting at once (default 1024)", 1,
                                1 << 20,
                                [&settings](long long mib) {
                                    // The default of 1024 MiB would be 1073741824 bytes here. The
                                    // upper bound of 1 << 20 MiB comes to 2^40 bytes, far below
                                    // what std::uint64_t holds, so the shift cannot overflow.
                                    settings.file_store.most_bytes = static_cast<std::uint64_t>(mib) << 20;
                                }),
            text_option("--memory", "FILE",
                        "translation memory (an SQLite file, made when missing): every\n"
                        "sentence found in it takes its stored translation instead of\n"
                        "the model's, and the answer says how many did (fromMemory)",
                        settings.memory_file),
            tools::switch_option("--suggestions",
                                 "let clients store translations in the memory with POST /suggest\n"
                                 "(each API key its own, without keys one shared memory)",
                                 settings.suggestions),
            text_option("--shared-storage", "URL",
                        "redis://[:PASSWORD@]HOST:PORT[/DB]: share the request limits,\n"
                        "API keys and translated files with every replica using it\n"
                        "(docs/deploy.md); /health answers 503 while it is unreachable",
                        [&settings](const std::string& url) {
                            // The assignment is what gives the optional its value, and
                            // check_storage_password() later tests for that value to learn whether
                            // the option was given. A URL that cannot be parsed leaves it empty
                            // and becomes a UsageError, as with --trusted-proxies.
                            try {
                                settings.shared_storage = parse_storage_url(url);
                            } catch (const std::invalid_argument& error) {
                                throw UsageError(std::string("--shared-storage: ") + error.what());
                            }
                        }),
            text_option("--shared-storage-password-file", "FILE",
                        "file whose one line is the shared storage's password, kept\n"
                        "out of the process list",
                        into.storage_password_file),
            whole_number_option("--drain-grace", "SECONDS",
                                "after SIGTERM, how long /health answers 503 while requests\n"
                                "are still served, so that a balancer's checks take the server\n"
                                "out first (default 3: HAProxy's two failed checks a second\n"
                                "apart; none when nothing asked /health in the last 10 s)",
                                0, 3600,
                                [&settings](long long seconds) {
                                    // Here 0 is a valid choice, unlike for the timeouts above: it
                                    // asks for no grace at all.
                                    settings.drain_grace = std::chrono::seconds(seconds);
                                }),
            text_option("--metrics-token-file", "FILE",
                        "file whose one line is the bearer token /metrics then needs\n"
                        "(Authorization: Bearer TOKEN); a file, so that the token is\n"
                        "not shown to every user in the process list",
                        into.metrics_token_file),
            tools::switch_option("--list-languages",
                                 "list the model's languages (the codes clients use, the\n"
                                 "FLORES-200 codes and the names) and exit",
                                 into.list_languages),
        },
        27);
}

}  // namespace

// The synopsis is written by hand, while the route lines come from route_lines() and the option
// lines from the table. A new option thus appears in the option list by itself but has to be added
// to the synopsis here.
std::string usage_text() {
    // The table needs fields to refer to even though nothing is parsed into them. They have to
    // live until help_lines() has returned its text.
    Arguments unused;
    return "Usage: nllb-server -m DIR --spm FILE [--host 127.0.0.1] [--port 5000]\n"
           "                   [--api-keys FILE] [--char-limit N] [--req-limit N] [--file-limit "
           "N]\n"
           "                   [--stored-files N] [--stored-size N]\n"
           "                   [--queue-limit N] [--queue-timeout SECONDS]\n"
           "                   [--header-timeout SECONDS] [--body-timeout SECONDS]\n"
           "                   [--connections-per-address N]\n"
           "                   [--threads N] [--cors-origin ORIGIN] [--allowed-hosts NAMES]\n"
           "                   [--trusted-proxies CIDR,...]\n"
           "                   [--log-format text|json] [--log-addresses]\n"
           "                   [--metrics [--metrics-token-file FILE]]\n"
           "                   [--memory FILE [--suggestions]]\n"
           "                   [--shared-storage URL [--shared-storage-password-file FILE]]\n"
           "                   [--drain-grace SECONDS]\n"
           "       nllb-server -m DIR --spm FILE --list-languages\n"
           "       nllb-server keys add|remove|list [KEY...] --shared-storage URL\n"
           "                   [--shared-storage-password-file FILE]\n"
           "\n"
           "Serves LibreTranslate's API with one model loaded once:\n"
           "\n" +
           route_lines() +
           "\n"
           "Listens while the model loads: GET /health answers\n"
           "503 {\"status\":\"loading\"}, then 200 {\"status\":\"ok\"} once a first sentence is\n"
           "translated, and 503 {\"status\":\"draining\"} after SIGINT or SIGTERM, when new\n"
           "work is refused and the program stops once the requests in flight are answered.\n"
           "GET / is a translation page for a browser, over the same API.\n"
           "\n" +
           option_table(unused).help_lines() +
           "\n"
           "Exit status: 0 after a clean stop, 2 on a bad model, option or port (with a "
           "message).\n";
}

void check_storage_password(const std::optional<StorageAddress>& storage,
                            const std::string& password_file) {
    // Without a password file there is nothing to compare: the URL may carry a password or none.
    if (password_file.empty()) return;
    if (!storage) throw UsageError("--shared-storage-password-file needs --shared-storage");
    // Reads through the optional, which is allowed only because the line before has thrown when it
    // is empty.
    if (!storage->password.empty())
        throw UsageError("the --shared-storage URL has a password already; give it in one place");
}

// Runs in two stages: the table fills the fields one option at a time, then the checks below look
// at combinations. They cannot move into the table's lambdas, because the other option of a pair
// may come later on the command line.
ParsedArguments parse_arguments(const std::vector<std::string>& args) {
    ParsedArguments read;
    Arguments& parsed = read.arguments;
    // The table is a temporary that is gone at the end of this statement. What it wrote stays in
    // read.arguments, so returning read leaves no reference behind that points to the old place.
    read.request = option_table(parsed).parse(args);
    // Help and version leave before the checks, so that --help alone is not answered with a
    // complaint about a missing --model. The arguments may be incomplete then, and a caller has to
    // look at request before using them.
    if (read.request != tools::Request::run) return read;
    // This holds for --list-languages too, which is a mere flag in Arguments. Empty text counts as
    // missing, so --model "" is refused as well.
    if (parsed.model_dir.empty() || parsed.spm_file.empty())
        throw UsageError("--model and --spm are required");
    // Without --metrics the token would guard nothing. Refusing it points to the forgotten switch,
    // where starting anyway would leave the operator without the endpoint.
    if (!parsed.metrics_token_file.empty() && !parsed.settings.metrics)
        throw UsageError("--metrics-token-file needs --metrics");
    // The rule goes one way: --memory alone is valid and gives lookups, but suggestions need a
    // file to be stored in.
    if (parsed.settings.suggestions && parsed.settings.memory_file.empty())
        throw UsageError("--suggestions needs --memory");
    check_storage_password(parsed.settings.shared_storage, parsed.storage_password_file);
    return read;
}

}  // namespace nllb::server
