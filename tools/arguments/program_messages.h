// What every program in tools/ prints for --help and --version, and how it
// reports a command line it cannot run with: one line that names the mistake
// and points to --help, rather than the whole usage after it.
#pragma once

#include <string>
#include <string_view>

#include "arguments/option_table.h"

namespace nllb::tools {

// The exit status of every program in tools/ for any error.
inline constexpr int failure_status = 2;

// The project's version, the same for every program ("0.1").
std::string_view program_version();

// Prints the usage (Request::help) or "PROGRAM VERSION" (Request::version) on
// standard output. Returns the exit status, 0.
int answer_request(Request request, std::string_view program, const std::string& usage);

// Prints "PROGRAM: MESSAGE (see PROGRAM --help)" on standard error. Returns the
// exit status, failure_status.
int report_usage_error(std::string_view program, const UsageError& error);

}  // namespace nllb::tools
