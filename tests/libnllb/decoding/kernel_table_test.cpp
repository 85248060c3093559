// ctest runs this suite once per kernel table, naming it in NLLB_KERNELS. The
// library quietly keeps its own choice when the name is one the CPU cannot
// run, so such a run would pass on another table: it is skipped whole instead,
// and a run whose table did not become the active one fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kernels/kernels.h"

namespace nllb {
namespace {

const char* requested_table() { return std::getenv("NLLB_KERNELS"); }

bool names_a_table(const std::string& name) {
    return name == "avx512_vnni" || name == "avx2" || name == "reference";
}

// ctest's SKIP_REGULAR_EXPRESSION for these runs matches this message.
class SkipWhenTheRequestedTableCannotRun : public testing::Environment {
public:
    void SetUp() override {
        const char* requested = requested_table();
        if (requested && names_a_table(requested) && !kernels::find_table(requested))
            GTEST_SKIP() << "kernel table " << requested << " cannot run on this CPU";
    }
};

[[maybe_unused]] testing::Environment* const skip_environment =
    testing::AddGlobalTestEnvironment(new SkipWhenTheRequestedTableCannotRun);

TEST(KernelTableChoice, IsTheRequestedTableOrTheFastest) {
    const char* requested = requested_table();
    if (!requested) {
        EXPECT_EQ(kernels::active().name, kernels::available_tables().front());
        return;
    }
    ASSERT_TRUE(names_a_table(requested)) << "NLLB_KERNELS=" << requested << " names no kernel table";
    if (!kernels::find_table(requested)) GTEST_SKIP() << "this CPU cannot run the " << requested << " kernels";
    EXPECT_EQ(kernels::active().name, std::string(requested));
}

}  // namespace
}  // namespace nllb
