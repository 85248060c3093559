// The command-line parser of the programs in tools/: what each kind of value
// accepts and refuses, the errors of a command line, and the option lines.
#include "arguments/option_table.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace nllb::tools {
namespace {

// Where the sample options put their values. The initial values matter too: a field that still
// holds its own shows that its option was not read.
struct Stored {
    std::string name;
    int count = 0;
    long long offset = 0;
    double ratio = 0;
    float factor = 0;
    std::string dtype;
    bool quiet = false;
};

// The options write through references into the given Stored, so it must outlive the table. Both
// --name and --model write the name field, which lets a test see which of two came last. The lower
// bound of --offset is a long long like its target, and it has no upper bound of its own beyond
// that type. The closing 16 is the column where help texts start.
OptionTable sample_table(Stored& into) {
    return OptionTable(
        {
            text_option("--name", "TEXT", "a text", into.name),
            whole_number_option("--count", "N", "from 1 to 64", 1, 64, into.count),
            whole_number_option("--offset", "N", "at least -1", -1LL, into.offset),
            number_option("--ratio", "X", "from 0 to 1", 0.0, 1.0,
                          [&into](double ratio) { into.ratio = ratio; }),
            number_option("--factor", "X", "any float", into.factor),
            word_option("--dtype", "weights", {"int8", "float32"},
                        [&into](const std::string& dtype) { into.dtype = dtype; }),
            switch_option("--quiet", "no output", into.quiet),
            abbreviated("-m", text_option("--model", "DIR", "a folder", into.name)),
        },
        16);
}

// Parses a command line that should be accepted. A UsageError is not caught here, so it ends the
// calling test as a failure. The table is a temporary that is gone before stored is returned, so
// no reference outlasts its target.
Stored parsed(const std::vector<std::string>& args) {
    Stored stored;
    EXPECT_EQ(sample_table(stored).parse(args), Request::run);
    return stored;
}

// Turns a refusal into its message so that tests can compare plain strings. A command line that
// parses without an error gives "(taken)", which matches no expected message and so shows up as a
// failure. Exceptions of other types pass through.
std::string refusal(const std::vector<std::string>& args) {
    Stored stored;
    try {
        sample_table(stored).parse(args);
    } catch (const UsageError& error) {
        return error.what();
    }
    return "(taken)";
}

TEST(OptionTable, EachKindOfValueStoresWhatItReads) {
    // The values -1 and -2.5 start with a dash and are still read as values, because the option
    // before them is waiting for one. 64 is the upper bound of --count and is itself allowed.
    const Stored stored = parsed({"--name", "a b", "--count", "64", "--offset", "-1", "--ratio",
                                  "1e-3", "--factor", "-2.5", "--dtype", "float32", "--quiet"});
    EXPECT_EQ(stored.name, "a b");
    EXPECT_EQ(stored.count, 64);
    EXPECT_EQ(stored.offset, -1);
    EXPECT_DOUBLE_EQ(stored.ratio, 0.001);
    EXPECT_FLOAT_EQ(stored.factor, -2.5f);
    EXPECT_EQ(stored.dtype, "float32");
    EXPECT_TRUE(stored.quiet);

    // A short flag is the same option.
    EXPECT_EQ(parsed({"-m", "models/a"}).name, "models/a");
    // Both spellings write the same field and the later one wins, so a repeated option is not an
    // error.
    EXPECT_EQ(parsed({"-m", "a", "--model", "b"}).name, "b");

    EXPECT_EQ(parsed({"--count", "1"}).count, 1);
    // The largest long long must be taken exactly; one digit string further up, in the refusals
    // below, is out of range.
    EXPECT_EQ(parsed({"--offset", "9223372036854775807"}).offset,
              std::numeric_limits<long long>::max());
    EXPECT_DOUBLE_EQ(parsed({"--ratio", "0"}).ratio, 0.0);
    EXPECT_DOUBLE_EQ(parsed({"--ratio", "1"}).ratio, 1.0);
    // A value that looks like an option is still the value.
    EXPECT_EQ(parsed({"--name", "--count"}).name, "--count");
}

TEST(OptionTable, AValueIsTakenOnlyWhenItIsWhollyWhatItsOptionReads) {
    // Input is not trimmed or read in part: a space at either end, a plus sign or trailing letters
    // refuse the whole value. A value out of range gets the same message as one that is no number.
    // The range is that of the target's type as well: 1e39 would fit a double but exceeds the
    // largest float, about 3.4e38, and 1e999 exceeds both. The refused value stands in quotes, so
    // that stray spaces can be seen.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--count", "x"}, R"(--count needs a whole number from 1 to 64, not "x")"},
        {{"--count", " 4"}, R"(--count needs a whole number from 1 to 64, not " 4")"},
        {{"--count", "4 "}, R"(--count needs a whole number from 1 to 64, not "4 ")"},
        {{"--count", "+4"}, R"(--count needs a whole number from 1 to 64, not "+4")"},
        {{"--count", "4x"}, R"(--count needs a whole number from 1 to 64, not "4x")"},
        {{"--count", "4.0"}, R"(--count needs a whole number from 1 to 64, not "4.0")"},
        {{"--count", "0x10"}, R"(--count needs a whole number from 1 to 64, not "0x10")"},
        {{"--count", "0"}, R"(--count needs a whole number from 1 to 64, not "0")"},
        {{"--count", "65"}, R"(--count needs a whole number from 1 to 64, not "65")"},
        {{"--count", "99999999999999999999"},
         R"(--count needs a whole number from 1 to 64, not "99999999999999999999")"},
        // Open above: the message names the least, unless the value is too large.
        {{"--offset", "-2"}, R"(--offset needs a whole number of at least -1, not "-2")"},
        {{"--offset", "x"}, R"(--offset needs a whole number of at least -1, not "x")"},
        {{"--offset", "99999999999999999999"},
         R"(--offset needs a whole number from -1 to 9223372036854775807, not "99999999999999999999")"},
        {{"--ratio", "1.5"}, R"(--ratio needs a number from 0 to 1, not "1.5")"},
        {{"--ratio", "-0.1"}, R"(--ratio needs a number from 0 to 1, not "-0.1")"},
        {{"--ratio", " 0.5"}, R"(--ratio needs a number from 0 to 1, not " 0.5")"},
        {{"--ratio", "+0.5"}, R"(--ratio needs a number from 0 to 1, not "+0.5")"},
        {{"--ratio", "0.5s"}, R"(--ratio needs a number from 0 to 1, not "0.5s")"},
        {{"--ratio", "0,5"}, R"(--ratio needs a number from 0 to 1, not "0,5")"},
        {{"--factor", "nan"}, R"(--factor needs a number, not "nan")"},
        {{"--factor", "inf"}, R"(--factor needs a number, not "inf")"},
        {{"--factor", "-inf"}, R"(--factor needs a number, not "-inf")"},
        {{"--factor", "1e39"}, R"(--factor needs a number, not "1e39")"},
        {{"--factor", "1e999"}, R"(--factor needs a number, not "1e999")"},
        {{"--dtype", "int4"}, R"(--dtype needs int8 or float32, not "int4")"},
        {{"--dtype", "INT8"}, R"(--dtype needs int8 or float32, not "INT8")"},
        {{"--dtype", "int8 "}, R"(--dtype needs int8 or float32, not "int8 ")"},
    };
    // The label is the value, since the same option name recurs in many cases.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.args), c.message) << c.args[1];
}

TEST(OptionTable, ACommandLineItCannotReadIsAUsageError) {
    // The message depends on where the word stands. A word with a dash and more behind it is
    // looked up as an option, while a lone dash counts as a plain argument. An empty value is
    // treated as a missing one. --quiet takes no value, so the yes after it is stray, and the
    // --name after it is read as an option that then lacks its own value.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--colour", "red"}, "unknown option --colour"},
        {{"-q"}, "unknown option -q"},
        {{"-x", "a"}, "unknown option -x"},
        {{"-m"}, "missing value after -m"},
        // Letters do not combine or take their value joined.
        {{"-mdir"}, "unknown option -mdir"},
        {{"--name=x"}, "unknown option --name=x"},
        {{"file.txt"}, "unexpected argument file.txt"},
        {{"-"}, "unexpected argument -"},
        {{"--quiet", "yes"}, "unexpected argument yes"},
        {{"--count"}, "missing value after --count"},
        {{"--name", ""}, "missing value after --name"},
        {{"--quiet", "--name"}, "missing value after --name"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.args), c.message) << c.args[0];
}

TEST(OptionTable, HelpAndVersionStopTheReadingWhereTheyStand) {
    const struct {
        const char* flag;
        Request request;
    } cases[] = {{"--help", Request::help}, {"-h", Request::help}, {"--version", Request::version}};
    for (const auto& c : cases) {
        Stored stored;
        // The words after the flag hold two errors, a bad --count and a stray argument, so this
        // passes only if reading stops at the flag. The count of 3 shows that options before it
        // have already been stored.
        EXPECT_EQ(sample_table(stored).parse({"--count", "3", c.flag, "--count", "x", "stray"}),
                  c.request);
        EXPECT_EQ(stored.count, 3) << c.flag;
    }
    // A value that looks like a flag is still a value.
    Stored stored;
    // Here the flag stands where --name expects its value, so it is stored as text and the run
    // goes on.
    EXPECT_EQ(sample_table(stored).parse({"--name", "--version"}), Request::run);
    EXPECT_EQ(stored.name, "--version");
    // What comes before it is read first.
    EXPECT_EQ(refusal({"--count", "x", "--help"}),
              R"(--count needs a whole number from 1 to 64, not "x")");
}

TEST(OptionTable, ListsAreCommaSeparatedItemsNoneEmpty) {
    EXPECT_EQ(read_list("--hosts", "a.example"), std::vector<std::string>{"a.example"});
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(read_list("--hosts", "a.example,b.example"),
              (std::vector<std::string>{"a.example", "b.example"}));
    // The empty item is tried as the whole value, in the middle, at the front and at the end; the
    // empty string counts as one empty item, not as an empty list.
    for (const char* value : {"", ",", "a,,b", ",a", "a,"}) {
        try {
            read_list("--hosts", value);
            // Without this, a call that returns normally would skip the handler and the test would
            // pass.
            ADD_FAILURE() << value << " was taken";
        } catch (const UsageError& error) {
            EXPECT_EQ(error.what(),
                      "--hosts needs comma-separated items, none of them empty, not \"" +
                          std::string(value) + "\"");
        }
    }
}

TEST(OptionTable, OptionLinesComeFromTheTableInItsOrderWithHelpLast) {
    Stored stored;
    // Help starts at column 20. "--thirteen AB" begins at column 6 and ends at 19, which leaves
    // room for one space; "--a-long-flag N" ends at 21, so its help moves to the next line.
    // Options without a short flag are indented by the width of "-m, " so that the long names line
    // up.
    const OptionTable table(
        {
            text_option("--name", "TEXT", "a text", stored.name),
            whole_number_option("--a-long-flag", "N", "first line\nsecond line", 1, stored.count),
            word_option("--dtype", "weights", {"int8", "float32"}, [](const std::string&) {}),
            switch_option("--quiet", "no output", stored.quiet),
            // One column short of the help: still on one line.
            text_option("--thirteen", "AB", "fits", stored.name),
            abbreviated("-m", text_option("--model", "DIR", "a folder", stored.name)),
            switch_option("--wrapped",
                          "a help text that runs past the eightieth column of the terminal goes "
                          "on at its last space",
                          stored.quiet),
        },
        20);
    // The wrapped text breaks before "terminal": the line ends at column 74, and the next word
    // would take it to 83, past 80. The --version and --help lines are not in the list above; the
    // table adds them itself.
    EXPECT_EQ(table.help_lines(),
              "      --name TEXT   a text\n"
              "      --a-long-flag N\n"
              "                    first line\n"
              "                    second line\n"
              "      --dtype int8|float32\n"
              "                    weights\n"
              "      --quiet       no output\n"
              "      --thirteen AB fits\n"
              "  -m, --model DIR   a folder\n"
              "      --wrapped     a help text that runs past the eightieth column of the\n"
              "                    terminal goes on at its last space\n"
              "      --version     show the program's version\n"
              "  -h, --help        show this text\n");
}

}  // namespace
}  // namespace nllb::tools
