// The command line of nllb-server: its options and its usage text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "arguments/option_table.h"
#include "server/api_server.h"
#include "usage_error.h"

namespace nllb::server {

// The usage text: the synopsis, what the program does, the option lines and
// the exit status.
std::string usage_text();

struct Arguments {
    std::string model_dir;
    std::string spm_file;
    std::string api_keys_file;  // empty: no keys
    std::string metrics_token_file;  // empty: /metrics needs no token
    bool list_languages = false;     // list the model's languages instead of serving
    std::string storage_password_file;  // empty: the password of the URL, if any
    ServerSettings settings;
};

using ParsedArguments = tools::ParsedCommandLine<Arguments>;

using tools::UsageError;

// A password file needs a storage URL without a password of its own.
// Throws UsageError.
void check_storage_password(const std::optional<StorageAddress>& storage,
                            const std::string& password_file);

// Reads the arguments that follow the program name; false when --help or
// --version was asked for. Throws UsageError.
ParsedArguments parse_arguments(const std::vector<std::string>& args);

}  // namespace nllb::server
