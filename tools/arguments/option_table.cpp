/*
 * A table of options drives both halves of a command line here: reading the arguments and printing
 * the usage text. The factory functions wrap a strict reader and a store callback into one closure
 * per option, and parse looks up each flag and runs that closure at once. A wrong value leaves as
 * a UsageError that quotes it, and values stored before the throw stay stored. Options made from a
 * target keep a reference to it, so the target must outlive every call to parse.
 */
#include "arguments/option_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace nllb::tools {
namespace {

// The value as the user gave it, quoted so that spaces show: " 4".
std::string quoted(std::string_view value) {
    std::string text = "\"";
    text += value;
    text += '"';
    return text;
}

// %g keeps six significant digits, so a bound of 0.5 shows as "0.5" but 1234567 as "1.23457e+06".
std::string number_text(double number) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", number);
    return text;
}

// "a", "a or b", "a, b or c".
std::string alternatives_text(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // With three words, i = 1 adds ", " and i = 2, the last, adds " or "; a single word gets
        // no separator.
        if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
        text += words[i];
    }
    return text;
}

// parse tests these flags before it searches the table, so a table entry with the same name would
// not be reached.
const std::string help_flag = "--help";
const std::string version_flag = "--version";
// The columns of a terminal the option lines fit in.
constexpr std::size_t usage_width = 80;

}  // namespace

long long read_whole_number(std::string_view flag, std::string_view value, long long least,
                            long long most) {
    long long number = 0;
    const char* end = value.data() + value.size();
    // from_chars accepts a valid prefix, so "4x" succeeds with stop at the 'x'; comparing stop
    // with end is what refuses trailing text.
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (!value.empty() && error == std::errc() && stop == end && number >= least && number <= most)
        return number;
    // On overflow from_chars leaves number at 0, so the sign has to come from the text: a value of
    // twenty nines is too large, the same with '-' in front is too small. An overflowing value has
    // digits, which makes front() valid here.
    const bool overflow = error == std::errc::result_out_of_range && stop == end;
    const bool too_large =
        overflow ? value.front() != '-' : error == std::errc() && stop == end && number > most;
    std::string message(flag);
    message += " needs a whole number ";
    // With least 1 and most 2147483647, "0" gets "of at least 1", while "3000000000" gets "from 1
    // to 2147483647" because there the upper limit is the reason for the refusal.
    message += most >= std::numeric_limits<int>::max() && !too_large
                   ? "of at least " + std::to_string(least)
                   : "from " + std::to_string(least) + " to " + std::to_string(most);
    throw UsageError(message + ", not " + quoted(value));
}

double read_number(std::string_view flag, std::string_view value, double least, double most) {
    double number = 0;
    const char* end = value.data() + value.size();
    // This overload also parses "inf" and "nan". The isfinite test below is needed for nan, which
    // compares false with both bounds and would otherwise pass.
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || error != std::errc() || stop != end || !std::isfinite(number) ||
        number < least || number > most) {
        const double open = std::numeric_limits<float>::max();
        std::string message(flag);
        message += " needs a number";
        // A bound at the largest float counts as open and is left out: least 0 with an open top
        // reads "of at least 0", and with both sides open no range is named.
        if (least > -open && most < open)
            message += " from " + number_text(least) + " to " + number_text(most);
        else if (least > -open) message += " of at least " + number_text(least);
        else if (most < open) message += " of at most " + number_text(most);
        throw UsageError(message + ", not " + quoted(value));
    }
    return number;
}

std::vector<std::string> read_list(std::string_view flag, std::string_view value) {
    std::vector<std::string> items;
    for (std::size_t begin = 0;;) {
        // Clamping npos to the size makes the end of the text act as a last comma. For "a," the
        // second round has begin = 2 and comma = 2, so the empty tail is refused, as is an empty
        // value.
        const std::size_t comma = std::min(value.find(',', begin), value.size());
        if (comma == begin) {
            throw UsageError(std::string(flag) +
                             " needs comma-separated items, none of them empty, not " +
                             quoted(value));
        }
        items.emplace_back(value.substr(begin, comma - begin));
        if (comma == value.size()) return items;
        begin = comma + 1;
    }
}

Option text_option(std::string flag, std::string value_name, std::string help,
                   std::function<void(const std::string&)> store) {
    return {std::move(flag), std::move(value_name), std::move(help), std::move(store), ""};
}

Option text_option(std::string flag, std::string value_name, std::string help,
                   std::string& target) {
    return text_option(std::move(flag), std::move(value_name), std::move(help),
                       [&target](const std::string& value) { target = value; });
}

Option whole_number_option(std::string flag, std::string value_name, std::string help,
                           long long least, long long most, std::function<void(long long)> store) {
    // The closure needs its own copy of flag for error messages, and it must be built before flag
    // is moved into the Option below.
    auto read = [flag, least, most, store = std::move(store)](const std::string& value) {
        store(read_whole_number(flag, value, least, most));
    };
    return {std::move(flag), std::move(value_name), std::move(help), std::move(read), ""};
}

Option number_option(std::string flag, std::string value_name, std::string help, double least,
                     double most, std::function<void(double)> store) {
    auto read = [flag, least, most, store = std::move(store)](const std::string& value) {
        store(read_number(flag, value, least, most));
    };
    return {std::move(flag), std::move(value_name), std::move(help), std::move(read), ""};
}

Option number_option(std::string flag, std::string value_name, std::string help, float& target) {
    const double open = std::numeric_limits<float>::max();
    // Limiting the double to the float range keeps the cast defined: "1e39" is refused before it
    // reaches target.
    return number_option(std::move(flag), std::move(value_name), std::move(help), -open, open,
                         [&target](double number) { target = static_cast<float>(number); });
}

Option word_option(std::string flag, std::string help, std::vector<std::string> words,
                   std::function<void(const std::string&)> store) {
    std::string value_name;
    // Builds "int8|float32" from the two words, and must run before words is moved into the
    // closure. The list must not be empty: an empty value_name would make parse treat the option
    // as a switch.
    for (const std::string& word : words) value_name += (value_name.empty() ? "" : "|") + word;
    auto read = [flag, words = std::move(words),
                 store = std::move(store)](const std::string& value) {
        if (std::find(words.begin(), words.end(), value) == words.end())
            throw UsageError(flag + " needs " + alternatives_text(words) + ", not " +
                             quoted(value));
        store(value);
    };
    return {std::move(flag), std::move(value_name), std::move(help), std::move(read), ""};
}

Option switch_option(std::string flag, std::string help, std::function<void()> store) {
    return {std::move(flag), "", std::move(help),
            [store = std::move(store)](const std::string&) { store(); }, ""};
}

Option switch_option(std::string flag, std::string help, bool& target) {
    // The switch can only turn target on; without the flag, target keeps the value it had.
    return switch_option(std::move(flag), std::move(help), [&target] { target = true; });
}

Option abbreviated(std::string short_flag, Option option) {
    option.short_flag = std::move(short_flag);
    return option;
}

OptionTable::OptionTable(std::vector<Option> options, std::size_t help_column)
    : options_(std::move(options)), help_column_(help_column) {}

// The first match in table order wins. The pointer refers into options_ and is valid only as long
// as the table is.
const Option* OptionTable::find(std::string_view flag) const {
    for (const Option& option : options_)
        if (option.flag == flag || (!option.short_flag.empty() && option.short_flag == flag))
            return &option;
    return nullptr;
}

Request OptionTable::parse(const std::vector<std::string>& args) const {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Checked only when the scan gets here, so an earlier bad argument throws first, and a
        // "--help" standing where an option expects its value is read as that value.
        if (flag == help_flag || flag == "-h") return Request::help;
        if (flag == version_flag) return Request::version;
        // A lone "-" is the usual name of a standard stream, not an option.
        if (!flag.starts_with('-') || flag == "-") throw UsageError("unexpected argument " + flag);
        const Option* option = find(flag);
        if (option == nullptr) throw UsageError("unknown option " + flag);
        if (option->value_name.empty()) {
            option->read("");
            continue;
        }
        // An empty value is taken for a missing one: "--dir $UNSET".
        if (i + 1 >= args.size() || args[i + 1].empty())
            throw UsageError("missing value after " + flag);
        // The next argument is taken whatever it starts with, which lets negative numbers such as
        // "-1" through; the increment keeps it from being read as a flag.
        option->read(args[++i]);
    }
    return Request::run;
}

std::string OptionTable::help_lines() const {
    std::string lines;
    const auto add = [&](const std::string& flag, const std::string& short_flag,
                         const std::string& value_name, std::string_view help) {
        // Six spaces match the width of "  -m, ", so long flags line up as long as short flags
        // have two characters.
        std::string head = short_flag.empty() ? "      " : "  " + short_flag + ", ";
        head += flag;
        if (!value_name.empty()) head += ' ' + value_name;
        // At least one space between the flag and its help on one line.
        if (head.size() >= help_column_) {
            lines += head + '\n';
            head.clear();
        }
        // A '\n' ends a line; so does the last space that keeps a line
        // within the usage's width.
        const std::size_t width = help_column_ < usage_width ? usage_width - help_column_ : 1;
        // The <= gives an option with empty help text its one line, and a trailing '\n' an extra
        // blank one.
        for (std::size_t begin = 0; begin <= help.size();) {
            std::size_t end = std::min(help.find('\n', begin), help.size());
            std::size_t next = end + 1;
            if (end - begin > width) {
                const std::size_t space = help.rfind(' ', begin + width);
                // rfind may return a space from a line already written; accepting it would put end
                // before begin. Without a usable space the text runs on unbroken to its next '\n'.
                if (space != std::string_view::npos && space > begin) {
                    end = space;
                    next = space + 1;
                }
            }
            // Pads the flag out to the help column; after the first line head is empty, so
            // continuation lines get spaces alone.
            head.resize(help_column_, ' ');
            lines += head;
            lines += help.substr(begin, end - begin);
            lines += '\n';
            head.clear();
            begin = next;
        }
    };
    for (const Option& option : options_)
        add(option.flag, option.short_flag, option.value_name, option.help);
    add(version_flag, "", "", "show the program's version");
    add(help_flag, "-h", "", "show this text");
    return lines;
}

}  // namespace nllb::tools
