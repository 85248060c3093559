// nllb-bench, nllb-kernel-bench and nllb-server-bench run as programs on
// command lines they cannot read: each says why and exits with 2 before it
// loads or times anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using nllb::testing::run_program;

// The model named in these cases does not exist. A program that opened it before it had checked
// its command line would complain about the model instead, and the expected message would not
// match.
TEST(BenchPrograms, ACommandLineTheyCannotReadExitsWithTwoAndSaysWhy) {
    const std::string bench = NLLB_BENCH_PROGRAM;
    const std::string kernel_bench = NLLB_KERNEL_BENCH_PROGRAM;
    const std::string server_bench = NLLB_SERVER_BENCH_PROGRAM;
    const std::vector<std::string> model = {"--model", "no-such-model"};
    // Takes the first list by value and appends to that copy, so the shared base lists stay
    // unchanged from case to case.
    const auto with = [](std::vector<std::string> first, const std::vector<std::string>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    // The server bench asks for both a model and an spm file, so the faulty option is added to a
    // complete pair and remains the sole thing to complain about.
    const std::vector<std::string> served = {"--model", "no-such-model", "--spm", "no-such.model"};
    // The messages are compared as beginnings, so some stop before the refused value. The names
    // given to --only fail in two ways: batch2_beam4 is a well-formed item that names no case,
    // while the trailing comma in "batch1_beam4," leaves an empty item. --clients takes a list
    // whose items are checked one by one: "0" is out of range, "1,,4" has an empty item. --dtype
    // belongs to nllb-bench, so the other two programs must report it as unknown.
    const struct {
        std::string program;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {bench, with(model, {"--threads", "x"}),
         R"(--threads needs a whole number of at least 0, not "x")"},
        {bench, with(model, {"--threads", " 4"}),
         R"(--threads needs a whole number of at least 0, not " 4")"},
        {bench, with(model, {"--threads", "+4"}),
         R"(--threads needs a whole number of at least 0, not "+4")"},
        {bench, with(model, {"--bandwidth-mib", "0"}),
         "--bandwidth-mib needs a whole number of at least 1"},
        {bench,
         {"--make-model", "m", "--dtype", "int4"},
         R"(--dtype needs int8 or float32, not "int4")"},
        {bench, {"--make-model", "m", "--dtype", ""}, "missing value after --dtype"},
        {bench,
         {"--make-model", "m", "--size", "medium"},
         R"(--size needs full or small, not "medium")"},
        {bench, with(model, {"--only", "batch2_beam4"}),
         "--only takes case names: batch2_beam4 is none"},
        {bench, with(model, {"--only", "batch1_beam4,"}), "--only needs comma-separated items"},
        {bench, {"--make-model", "m", "--model", "m"}, "give either --make-model or --model"},
        {kernel_bench,
         {"--repeat", "x"},
         R"(--repeat needs a whole number of at least 1, not "x")"},
        {kernel_bench,
         {"--repeat", " 4"},
         R"(--repeat needs a whole number of at least 1, not " 4")"},
        {kernel_bench,
         {"--repeat", "+4"},
         R"(--repeat needs a whole number of at least 1, not "+4")"},
        {kernel_bench,
         {"--repeat", "0"},
         R"(--repeat needs a whole number of at least 1, not "0")"},
        {kernel_bench,
         {"--threads", "-1"},
         R"(--threads needs a whole number of at least 0, not "-1")"},
        {kernel_bench, {"--dtype", "int8"}, "unknown option --dtype"},
        {kernel_bench, {"--only"}, "missing value after --only"},
        {server_bench, with(served, {"--requests", "x"}),
         R"(--requests needs a whole number of at least 1, not "x")"},
        {server_bench, with(served, {"--requests", " 4"}),
         R"(--requests needs a whole number of at least 1, not " 4")"},
        {server_bench, with(served, {"--requests", "+4"}),
         R"(--requests needs a whole number of at least 1, not "+4")"},
        {server_bench, with(served, {"--repeat", "0"}),
         R"(--repeat needs a whole number of at least 1, not "0")"},
        {server_bench, with(served, {"--dtype", "int8"}), "unknown option --dtype"},
        {server_bench, {"--spm", "no-such.model"}, "--model and --spm are required"},
        {server_bench,
         {"--url", "http://127.0.0.1:1", "--clients", "0"},
         R"(--clients needs a whole number from 1 to 256, not "0")"},
        {server_bench,
         {"--url", "http://127.0.0.1:1", "--clients", "1,,4"},
         "--clients needs comma-separated items, none of them empty"},
        {server_bench,
         {"--url", "http://127.0.0.1:1", "--seconds", "0"},
         R"(--seconds needs a whole number from 1 to 3600, not "0")"},
    };
    for (const auto& c : cases) {
        // Labels a failure with the program's file name and the last argument, usually the faulty
        // value. If the path has no slash, rfind gives npos, and adding 1 wraps to 0, which keeps
        // the whole string.
        const std::string name =
            c.program.substr(c.program.rfind('/') + 1) + " " + c.arguments.back();
        const nllb::testing::ProgramOutcome outcome = run_program(c.program, c.arguments);
        EXPECT_EQ(outcome.status, 2) << name << ": " << outcome.err;
        const std::string program = c.program.substr(c.program.rfind('/') + 1);
        // One line that points to the usage, rather than the usage itself.
        EXPECT_EQ(outcome.err.find(program + ": " + c.message), 0u) << name << ": " << outcome.err;
        // Together with the count of one line break below, this ending proves that the whole error
        // is a single line.
        EXPECT_TRUE(outcome.err.ends_with(" (see " + program + " --help)\n")) << name;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << name;
        // Errors go to standard error alone, so a caller that captures the results of a run gets
        // nothing mixed in.
        EXPECT_EQ(outcome.out, "") << name;
    }
}

TEST(BenchPrograms, HelpListsEveryOptionAndVersionNamesTheProgram) {
    // The flags are written as the help prints them, with their choices or short form, so a change
    // to either has to be made here too.
    const struct {
        std::string program;
        std::vector<std::string> flags;
    } cases[] = {
        {NLLB_BENCH_PROGRAM,
         {"--make-model", "--dtype int8|float32", "--size full|small", "-m, --model", "--threads",
          "--bandwidth-mib", "--only"}},
        {NLLB_KERNEL_BENCH_PROGRAM, {"--table", "--threads", "--repeat", "--only"}},
        {NLLB_SERVER_BENCH_PROGRAM,
         {"-m, --model", "--spm", "--threads", "--requests", "--repeat", "--document-sentences",
          "--document-delay", "--url", "--clients", "--seconds"}},
    };
    for (const auto& c : cases) {
        const nllb::testing::ProgramOutcome outcome = run_program(c.program, {"--help"});
        EXPECT_EQ(outcome.status, 0) << c.program;
        // The two spaces in front match an entry in the option column rather than a mention within
        // a sentence. They are also why the model option is listed as "-m, --model": its long name
        // alone has one space before it.
        for (const std::string& flag : c.flags)
            EXPECT_NE(outcome.out.find("  " + flag), std::string::npos) << c.program << " " << flag;
        const std::string program = c.program.substr(c.program.rfind('/') + 1);
        const nllb::testing::ProgramOutcome version = run_program(c.program, {"--version"});
        EXPECT_EQ(version.status, 0) << c.program;
        // Finding the name at position 0 means the output starts with it; the version that follows
        // is left open, so a new release does not break the test.
        EXPECT_EQ(version.out.rfind(program + " ", 0), 0u) << version.out;
    }
}

}  // namespace
