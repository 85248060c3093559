// Where the shared storage of replicas is: a --shared-storage URL,
// redis://[:PASSWORD@]HOST:PORT[/DB], and the password that may come from a
// file instead (a command line is visible to every user of the machine).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nllb::server {

struct StorageAddress {
    std::string host;  // a name, an IPv4 address or a bracketless IPv6 address
    int port = 6379;
    int database = 0;
    std::string password;  // empty: no AUTH
};

// Parses a --shared-storage URL. Throws std::invalid_argument saying what is
// wrong: another scheme (rediss:// included: Debian's hiredis has no TLS),
// no host, a port outside 1..65535, a database outside 0..15 or anything
// after it.
StorageAddress parse_storage_url(std::string_view url);

// The address as the program prints it: never with its password.
std::string describe(const StorageAddress& address);

// The one line of a --shared-storage-password-file, white space around it
// ignored. Throws std::runtime_error when the file cannot be read, is empty or
// holds more than one line.
std::string read_storage_password(const std::filesystem::path& file);

}  // namespace nllb::server
