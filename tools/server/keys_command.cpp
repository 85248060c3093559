/*
 * Parses the arguments of a key command, then applies it to the shared storage. Keys are read from
 * `in` only when add or remove was given none, and the storage is opened last, so a mistake in the
 * options shows before either is touched. Bad arguments leave as UsageError; an error from the
 * storage passes through to the caller uncaught.
 */
#include "server/keys_command.h"

#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "server/access_control.h"
#include "server/command_line.h"
#include "server/shared/shared_access.h"

namespace nllb::server {

int run_keys_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    if (args.empty() || (args[0] != "add" && args[0] != "remove" && args[0] != "list"))
        throw UsageError("keys needs add, remove or list");
    const std::string& action = args[0];
    std::optional<StorageAddress> address;
    std::string password_file;
    std::vector<std::string> keys;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--shared-storage" || arg == "--shared-storage-password-file") {
            // The next argument is the value whatever it looks like, even with leading dashes; ++i
            // keeps the loop from reading it again as a key.
            if (i + 1 == args.size()) throw UsageError(arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--shared-storage-password-file") {
                password_file = value;
                continue;
            }
            try {
                address = parse_storage_url(value);
            } catch (const std::invalid_argument& error) {
                throw UsageError(std::string("--shared-storage: ") + error.what());
            }
        } else if (arg.starts_with("--")) {
            throw UsageError("unknown option " + arg);
        } else {
            keys.push_back(arg);
        }
    }
    if (!address) throw UsageError("keys needs --shared-storage URL");
    check_storage_password(address, password_file);
    // Done after the loop, so the two options may come in either order.
    if (!password_file.empty()) address->password = read_storage_password(password_file);
    if (action == "list" && !keys.empty()) throw UsageError("keys list takes no key");
    if (action != "list" && keys.empty()) {
        for (std::string line; std::getline(in, line);) {
            // Trims both ends, \r included for CRLF input: "  abc \r" gives first 2 and last 4, so
            // 4 + 1 - 2 = 3 characters are kept. A blank line is skipped.
            const auto first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos) continue;
            keys.push_back(line.substr(first, line.find_last_not_of(" \t\r") + 1 - first));
        }
        if (keys.empty()) throw UsageError("keys " + action + " got no key");
    }

    // One attempt: a command run by hand should say at once that Redis is away.
    SharedStorage storage(*address);
    if (action == "add") add_shared_keys(storage, keys);
    else if (action == "remove") remove_shared_keys(storage, keys);
    else
        for (const std::string& key : list_shared_keys(storage)) out << key << '\n';
    return 0;
}

}  // namespace nllb::server
