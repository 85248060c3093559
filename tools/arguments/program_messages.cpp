/*
 * Prints the answers to --help and --version on standard output and usage errors on standard
 * error, returning the status to exit with.
 */
#include "arguments/program_messages.h"

#include <iostream>

namespace nllb::tools {

std::string_view program_version() { return NLLB_PROGRAM_VERSION; }

int answer_request(Request request, std::string_view program, const std::string& usage) {
    // Any request other than version prints the usage.
    if (request == Request::version) std::cout << program << ' ' << program_version() << '\n';
    else std::cout << usage;
    std::cout.flush();
    return 0;
}

int report_usage_error(std::string_view program, const UsageError& error) {
    std::cerr << program << ": " << error.what() << " (see " << program << " --help)\n";
    return failure_status;
}

}  // namespace nllb::tools
