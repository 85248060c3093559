// The command line of nllb-server: its options and its usage text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api_server.h"
#include "usage_error.h"

namespace nllb::server {

inline constexpr std::string_view usage_text =
    "Usage: nllb-server --model DIR --spm FILE [--host 127.0.0.1] [--port 5000]\n"
    "                   [--api-keys FILE] [--char-limit N] [--req-limit N]\n"
    "                   [--threads N] [--cors-origin ORIGIN]\n"
    "\n"
    "Serves LibreTranslate's API (/translate, /detect, /languages, /frontend/settings)\n"
    "with one model loaded once. Stops on SIGINT or SIGTERM once the requests in\n"
    "flight are answered.\n"
    "\n"
    "  --model DIR          model directory (model.bin, config.json, shared_vocabulary.json)\n"
    "  --spm FILE           SentencePiece model of the tokenizer\n"
    "  --host ADDRESS       address to listen on (default 127.0.0.1: this machine only;\n"
    "                       on a loopback address, requests whose Host header names\n"
    "                       another machine are refused)\n"
    "  --port N             port (default 5000; 0: any free port)\n"
    "  --api-keys FILE      file with one API key a line; a valid api_key is then required\n"
    "  --char-limit N       most characters of the texts of one request (default: no limit)\n"
    "  --req-limit N        most requests per minute per key or address (default: no limit)\n"
    "  --threads N          threads of the translation kernels (default 0: every core)\n"
    "  --cors-origin ORIGIN allow browser pages of ORIGIN (such as https://example.org)\n"
    "                       to call the server (default: no CORS header)\n"
    "  --help               show this text\n"
    "\n"
    "Exit status: 0 after a clean stop, 2 on a bad model, option or port (with a message).\n";

struct Arguments {
    std::string model_dir;
    std::string spm_file;
    std::string api_keys_file;  // empty: no keys
    ServerSettings settings;
};

using tools::UsageError;

// Reads the arguments that follow the program name. Returns nothing when --help
// was asked for. Throws UsageError.
std::optional<Arguments> parse_arguments(const std::vector<std::string>& args);

}  // namespace nllb::server
