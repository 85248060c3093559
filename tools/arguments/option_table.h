// The command lines of the programs in tools/: each declares its options once,
// in a table that reads the arguments and writes the option lines of its usage.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "usage_error.h"

namespace nllb::tools {

// One option. Made by the functions below, which say how its value is read.
struct Option {
    std::string flag;        // "--beam"
    std::string value_name;  // "N" in the usage; empty for a switch, which takes no value
    std::string help;        // its text in the usage; a '\n' starts another line
    // Reads the value (empty for a switch) and stores it; throws UsageError.
    std::function<void(const std::string& value)> read;
    std::string short_flag;  // "-m", the same option in one letter; empty: none
};

// The option, also named by short_flag ("-m" for "--model"): the letters the
// programs share are those people know from other translation tools, -m the
// model, -i and -o the input and output, -s and -t the languages.
Option abbreviated(std::string short_flag, Option option);

// Any text but an empty one.
Option text_option(std::string flag, std::string value_name, std::string help,
                   std::function<void(const std::string&)> store);
Option text_option(std::string flag, std::string value_name, std::string help, std::string& target);

// A whole number from least to most, written as digits alone with an optional
// '-' (no space, no '+', nothing after it). The message for a wrong value
// names only the least when most is beyond int's range and the value is not.
Option whole_number_option(std::string flag, std::string value_name, std::string help,
                           long long least, long long most, std::function<void(long long)> store);
// The number stored into target, which holds any number up to most (by
// default T's largest).
template <std::integral T>
Option whole_number_option(std::string flag, std::string value_name, std::string help,
                           std::type_identity_t<T> least, std::type_identity_t<T> most, T& target) {
    return whole_number_option(std::move(flag), std::move(value_name), std::move(help), least, most,
                               [&target](long long n) { target = static_cast<T>(n); });
}
template <std::integral T>
Option whole_number_option(std::string flag, std::string value_name, std::string help,
                           std::type_identity_t<T> least, T& target) {
    return whole_number_option(std::move(flag), std::move(value_name), std::move(help), least,
                               std::numeric_limits<T>::max(), target);
}

// A finite number from least to most in the C locale's decimal notation ("1.3",
// "-2e-3"; no space, no '+', no "inf" or "nan", nothing after it). Bounds at
// the largest float leave that side open.
Option number_option(std::string flag, std::string value_name, std::string help, double least,
                     double most, std::function<void(double)> store);
Option number_option(std::string flag, std::string value_name, std::string help, float& target);

// One of words, spelled exactly; the usage shows them as "int8|float32".
Option word_option(std::string flag, std::string help, std::vector<std::string> words,
                   std::function<void(const std::string&)> store);

// An option without a value.
Option switch_option(std::string flag, std::string help, std::function<void()> store);
Option switch_option(std::string flag, std::string help, bool& target);

// The strict readers the options use, for values read in a store function.
// Each throws UsageError naming the flag and what it needs.
long long read_whole_number(std::string_view flag, std::string_view value, long long least,
                            long long most);
double read_number(std::string_view flag, std::string_view value, double least, double most);
// Comma-separated items, none of them empty: "a,b" but not "a,,b" or "a,".
std::vector<std::string> read_list(std::string_view flag, std::string_view value);

// What a command line asks the program to do.
enum class Request {
    run,
    help,     // --help or -h: print the usage
    version,  // --version: print the program's name and version
};

// A program's arguments as its command line gave them, or what the command
// line asked for instead of a run; true when the program is to run.
template <class Arguments>
struct ParsedCommandLine {
    Request request = Request::run;
    Arguments arguments;

    explicit operator bool() const { return request == Request::run; }
    Arguments* operator->() { return &arguments; }
    const Arguments* operator->() const { return &arguments; }
    Arguments& operator*() { return arguments; }
    const Arguments& operator*() const { return arguments; }
};

class OptionTable {
public:
    // help_column: where the help texts start in the option lines.
    explicit OptionTable(std::vector<Option> options, std::size_t help_column = 22);

    // Reads the arguments that follow the program name, left to right, and
    // stores each value as it is read. Request::help when --help or -h came,
    // Request::version when --version came (nothing after either is read).
    // Throws UsageError for an unknown option, a stray argument, a missing
    // value or a value its option cannot read.
    Request parse(const std::vector<std::string>& args) const;

    // The usage's option lines, one option after another in the table's order
    // and --version and --help last: "  -m, --model DIR  model ...\n" and
    // "      --beam N     beam size ...\n" (the long flags line up whether or
    // not a short one comes first). A flag too long for the column gets a
    // line of its own; a help line past the 80th column goes on at a space.
    std::string help_lines() const;

private:
    const Option* find(std::string_view flag) const;

    std::vector<Option> options_;
    std::size_t help_column_;
};

}  // namespace nllb::tools
