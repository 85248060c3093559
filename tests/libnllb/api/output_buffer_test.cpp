#include "api/output_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nllb {
namespace {

constexpr char sentinel = '#';

// Writes text into a buffer of output_size bytes followed by sentinels and
// returns what landed in the buffer; fails the test when a sentinel was touched.
std::string write_with_sentinels(const std::string& text, int32_t output_size, int32_t* result) {
    std::vector<char> memory(static_cast<std::size_t>(output_size) + 16, sentinel);
    *result = write_output(text, memory.data(), output_size);
    for (std::size_t i = static_cast<std::size_t>(output_size); i < memory.size(); ++i) {
        EXPECT_EQ(memory[i], sentinel) << "byte " << i << " past the buffer was written";
    }
    const auto length = strnlen(memory.data(), static_cast<std::size_t>(output_size));
    EXPECT_LT(length, static_cast<std::size_t>(output_size)) << "not zero-terminated";
    return std::string(memory.data(), length);
}

TEST(WriteOutput, FitsCutsAtCharactersAndReportsTheFullLength) {
    const std::string text = "ab\xE2\x82\xAC" "cd";  // "ab€cd", 7 bytes
    struct Case {
        int32_t output_size;
        std::string expected;
    };
    const Case cases[] = {
        {100, text},            // room to spare
        {8, text},              // exact fit: 7 bytes and the zero
        {7, "ab\xE2\x82\xAC" "c"},
        {6, "ab\xE2\x82\xAC"},
        {5, "ab"},              // the euro sign would be cut: left out whole
        {4, "ab"},
        {3, "ab"},
        {1, ""},                // room for the zero only
    };
    for (const auto& c : cases) {
        int32_t result = 0;
        EXPECT_EQ(write_with_sentinels(text, c.output_size, &result), c.expected) << c.output_size;
        EXPECT_EQ(result, 7) << c.output_size;
    }
}

TEST(ClearOutput, WritesOnlyWhenThereIsRoom) {
    char buffer[2] = {sentinel, sentinel};
    clear_output(buffer, 0);
    EXPECT_EQ(buffer[0], sentinel);
    clear_output(buffer, -5);
    EXPECT_EQ(buffer[0], sentinel);
    clear_output(nullptr, 10);
    clear_output(buffer, 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], sentinel);
}

}  // namespace
}  // namespace nllb
