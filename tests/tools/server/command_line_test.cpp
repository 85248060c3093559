// nllb-server's command line read in-process: what reaches the settings.
#include "server/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nllb::server {
namespace {

// The arguments that every parse below starts from, except the one for --help, so each test adds
// only the options it is about.
const std::vector<std::string> model = {"--model", "m", "--spm", "s.model"};

// Takes its argument by value and inserts the model's options at the front of that copy:
// {"--port", "0"} becomes --model m --spm s.model --port 0.
std::vector<std::string> with(std::vector<std::string> more) {
    more.insert(more.begin(), model.begin(), model.end());
    return more;
}

TEST(ServerCommandLine, OptionsReachTheSettings) {
    const auto defaults = parse_arguments(model);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->settings.port, 5000);
    EXPECT_EQ(defaults->settings.char_limit, -1);
    EXPECT_TRUE(defaults->settings.allowed_hosts.empty());

    const auto set =
        parse_arguments(with({"--port", "0", "--char-limit", "-1", "--req-limit", "30", "--threads",
                              "2", "--allowed-hosts", "translator.lan,192.168.1.20"}));
    ASSERT_TRUE(set);
    // Differs from the default of 5000 checked above, so the zero can only come from the command
    // line.
    EXPECT_EQ(set->settings.port, 0);
    EXPECT_EQ(set->settings.req_limit, 30);
    EXPECT_EQ(set->settings.threads, 2);
    EXPECT_EQ(set->settings.allowed_hosts,
              (std::vector<std::string>{"translator.lan", "192.168.1.20"}));

    EXPECT_FALSE(defaults->settings.metrics);
    const auto metrics = parse_arguments(with({"--metrics", "--metrics-token-file", "token.txt"}));
    ASSERT_TRUE(metrics);
    EXPECT_TRUE(metrics->settings.metrics);
    EXPECT_EQ(metrics->metrics_token_file, "token.txt");
    // The file is read at start, by the program (its errors: server_program_test).
    EXPECT_TRUE(metrics->settings.metrics_token.empty());

    // Asking for help gives an empty result instead of a UsageError, even with no model named.
    EXPECT_FALSE(parse_arguments({"--help"}));
}

TEST(ServerCommandLine, SlowClientLimitsReachTheSettings) {
    const auto set = parse_arguments(
        with({"--header-timeout", "5", "--body-timeout", "120", "--connections-per-address", "0"}));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->settings.header_timeout, std::chrono::seconds(5));
    EXPECT_EQ(set->settings.body_timeout, std::chrono::seconds(120));
    // Zero is a valid value here, while a header timeout of zero is refused below.
    EXPECT_EQ(set->settings.connections_per_address, 0);
    EXPECT_THROW(parse_arguments(with({"--header-timeout", "0"})), UsageError);
}

TEST(ServerCommandLine, TrustedProxiesAreRangesOrAUsageError) {
    EXPECT_TRUE(parse_arguments(model)->settings.trusted_proxies.empty());
    const auto set = parse_arguments(with({"--trusted-proxies", "127.0.0.1/32,10.0.0.0/8,::1"}));
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->settings.trusted_proxies.trusts("10.200.0.1"));
    EXPECT_FALSE(set->settings.trusted_proxies.trusts("127.0.0.2"));
    // An IPv4 address has 32 bits, so a prefix of 40 cannot exist.
    EXPECT_THROW(parse_arguments(with({"--trusted-proxies", "10.0.0.0/40"})), UsageError);
}

TEST(ServerCommandLine, QueueLimitsReachTheSettingsWithinTheirBounds) {
    const auto defaults = parse_arguments(model);
    ASSERT_TRUE(defaults);
    // As many as the threads that serve requests, so that none is idle while
    // requests are refused: health checks and refusals have paths of their own.
    EXPECT_EQ(defaults->settings.queue_limit,
              static_cast<std::size_t>(defaults->settings.connection_threads));
    const auto set = parse_arguments(with({"--queue-limit", "3", "--queue-timeout", "7"}));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->settings.queue_limit, 3u);
    EXPECT_EQ(set->settings.queue_timeout, std::chrono::seconds(7));
    // The first list spells out its type because the loop deduces the element type from it; the
    // other two are converted to it. They cover zero for both options and a value that is not a
    // number.
    for (const auto& refused : {std::vector<std::string>{"--queue-limit", "0"}, {"--queue-timeout", "0"},
                                {"--queue-limit", "many"}})
        EXPECT_THROW(parse_arguments(with(refused)), UsageError) << refused[0] << " " << refused[1];
}

}  // namespace
}  // namespace nllb::server
