/*
 * Checks how the C options struct crosses the API boundary, in both directions. read_c_options
 * turns a caller's struct into TranslationOptions, and write_default_c_options fills a caller's
 * struct with defaults. Both go by the struct's size in bytes, which decides how many fields the
 * caller owns. The cases therefore vary that size from too small, through older and current
 * layouts, to larger ones, then vary the values inside a full-size struct. Most start from
 * default_c_options, so a failure points to the one thing that was changed.
 */
#include "api/c_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "error.h"

namespace nllb {
namespace {

// A null pointer must read the same as a struct left at its defaults, so the second half checks a
// few converted values against the same numbers.
TEST(COptions, DefaultsMatchTheHeader) {
    const nllb_options defaults = default_c_options();
    EXPECT_EQ(defaults.size, static_cast<int32_t>(sizeof(nllb_options)));
    EXPECT_EQ(defaults.beam_size, 4);
    EXPECT_EQ(defaults.max_decoding_length, 256);
    EXPECT_EQ(defaults.length_penalty, 1.0f);
    EXPECT_EQ(defaults.threads, 0);
    EXPECT_EQ(defaults.split_sentences, 1);
    EXPECT_EQ(defaults.repetition_penalty, 1.0f);
    EXPECT_EQ(defaults.no_repeat_ngram_size, 0);
    EXPECT_EQ(defaults.disable_unk, 0);
    EXPECT_EQ(defaults.replace_unknowns, 0);
    EXPECT_EQ(defaults.num_hypotheses, 1);

    const TranslationOptions from_null = read_c_options(nullptr);
    EXPECT_EQ(from_null.beam_size, 4);
    EXPECT_EQ(from_null.max_decoding_length, 256);
    EXPECT_TRUE(from_null.split_sentences);
}

// Each value differs from its default, so a field that the reader skips shows up as the default
// and fails. Two hypotheses is the most that beam size 2 is expected to allow, and 7 shows that a
// flag counts as set for a nonzero value other than 1.
TEST(COptions, ReadsEveryFieldOfAFullStruct) {
    nllb_options options = default_c_options();
    options.beam_size = 2;
    options.max_decoding_length = 32;
    options.length_penalty = 0.5f;
    options.threads = 3;
    options.split_sentences = 0;
    options.repetition_penalty = 1.25f;
    options.no_repeat_ngram_size = 3;
    options.disable_unk = 1;
    options.replace_unknowns = 7;
    options.num_hypotheses = 2;
    const TranslationOptions read = read_c_options(&options);
    EXPECT_EQ(read.beam_size, 2);
    EXPECT_EQ(read.max_decoding_length, 32);
    EXPECT_EQ(read.length_penalty, 0.5f);
    EXPECT_EQ(read.threads, 3);
    EXPECT_FALSE(read.split_sentences);
    EXPECT_EQ(read.repetition_penalty, 1.25f);
    EXPECT_EQ(read.no_repeat_ngram_size, 3);
    EXPECT_TRUE(read.disable_unk);
    EXPECT_TRUE(read.replace_unknowns);
    EXPECT_EQ(read.num_hypotheses, 2);
}

TEST(COptions, AFirstVersionStructGetsTheDefaultsOfEveryLaterField) {
    nllb_options options = default_c_options();
    options.size = first_options_size;
    options.beam_size = 1;
    options.repetition_penalty = -5.0f;  // past the caller's struct: garbage
    options.no_repeat_ngram_size = -1;
    // In a full-size struct, 99 hypotheses with beam size 1 would be refused. Reading without an
    // exception thus shows that validation skips fields past the size too, not just the copying.
    options.num_hypotheses = 99;
    const TranslationOptions read = read_c_options(&options);
    EXPECT_EQ(read.beam_size, 1);
    EXPECT_EQ(read.repetition_penalty, 1.0f);
    EXPECT_EQ(read.no_repeat_ngram_size, 0);
    EXPECT_EQ(read.num_hypotheses, 1);
}

TEST(COptions, FieldsPastTheCallersSizeTakeTheirDefaults) {
    // An older caller's struct ends after max_decoding_length: whatever follows
    // in memory (here deliberately invalid values) must not be read.
    nllb_options options = default_c_options();
    // The offset of a field is the size of everything before it, so max_decoding_length is the
    // last field that counts here.
    options.size = offsetof(nllb_options, length_penalty);
    options.beam_size = 1;
    options.max_decoding_length = 16;
    options.length_penalty = std::numeric_limits<float>::quiet_NaN();
    options.threads = -7;
    options.split_sentences = 0;
    const TranslationOptions read = read_c_options(&options);
    EXPECT_EQ(read.beam_size, 1);
    EXPECT_EQ(read.max_decoding_length, 16);
    EXPECT_EQ(read.length_penalty, 1.0f);
    EXPECT_EQ(read.threads, 0);
    // The struct holds 0 here, so true can only come from the default.
    EXPECT_TRUE(read.split_sentences);

    // A size ending inside a field does not count that field.
    options.size = offsetof(nllb_options, max_decoding_length) + 2;
    // The size covers two of this field's four bytes. The struct still holds 16, so 256 proves
    // that a partly covered field falls back whole.
    EXPECT_EQ(read_c_options(&options).max_decoding_length, 256);

    // Only the size field: all defaults.
    options.size = sizeof(int32_t);
    // beam_size is still 1 in memory, so 4 shows that it was not read.
    EXPECT_EQ(read_c_options(&options).beam_size, 4);
}

TEST(COptions, ALargerStructFromANewerHeaderIsAccepted) {
    // The known part comes first, so a pointer to it also reaches the extra field behind it. The
    // empty braces zero that field, which is the state the first read must accept.
    struct {
        nllb_options known;
        int32_t future_field;
    } newer{};
    newer.known = default_c_options();
    // The size takes in future_field. With the size of the known part alone, the reader would have
    // no reason to look at it.
    newer.known.size = sizeof(newer);
    newer.known.beam_size = 3;
    EXPECT_EQ(read_c_options(&newer.known).beam_size, 3);
    // A field this library does not know was set: refused, never ignored.
    newer.future_field = 1;
    EXPECT_THROW(read_c_options(&newer.known), Error);
}

// Filling and reading must agree on the limits, or a caller could be given a struct that is
// refused when passed back. The table has both edges of the range, one step outside each, and the
// layouts between.
TEST(COptions, ReadingAndFillingAcceptTheSameSizes) {
    const struct {
        int32_t size;
        bool accepted;
    } cases[] = {
        {-1, false},
        {min_options_size - 1, false},
        {min_options_size, true},
        {offsetof(nllb_options, max_decoding_length), true},
        {first_options_size, true},
        {sizeof(nllb_options), true},
        {max_options_size, true},
        {max_options_size + 1, false},
    };
    for (const auto& c : cases) {
        // One byte more than the largest accepted size, so even the refused size max_options_size
        // + 1 describes memory that exists. The zeroes matter for sizes above the known struct,
        // since nonzero bytes there are refused.
        alignas(nllb_options) unsigned char memory[max_options_size + 1] = {};
        auto* options = reinterpret_cast<nllb_options*>(memory);
        bool filled = true;
        try {
            write_default_c_options(options, c.size);
        } catch (const Error&) {
            filled = false;
        }
        EXPECT_EQ(filled, c.accepted) << "size " << c.size;
        // A refused fill is not expected to store a size, so it is set by hand for the read to see
        // the same number.
        options->size = c.size;
        bool read = true;
        try {
            read_c_options(options);
        } catch (const Error&) {
            read = false;
        }
        EXPECT_EQ(read, c.accepted) << "size " << c.size;
    }
}

TEST(COptions, FillingASmallStructWritesOnlyItsFields) {
    // A caller whose struct ends after beam_size.
    constexpr int32_t size = offsetof(nllb_options, max_decoding_length);
    unsigned char memory[sizeof(nllb_options)];
    // The pattern marks bytes nobody wrote, so a default of zero written too far would still be
    // noticed.
    std::memset(memory, 0xAB, sizeof memory);
    auto* options = reinterpret_cast<nllb_options*>(memory);
    write_default_c_options(options, size);
    EXPECT_EQ(options->size, size);
    EXPECT_EQ(options->beam_size, 4);
    // With two four-byte fields in front, the check starts at byte 8 and runs to the end of the
    // current struct.
    for (std::size_t i = size; i < sizeof memory; ++i) ASSERT_EQ(memory[i], 0xAB) << "byte " << i;

    // Restores the pattern after the successful fill. A refused size must leave the whole struct
    // alone, the size field included.
    std::memset(memory, 0xAB, sizeof memory);
    EXPECT_THROW(write_default_c_options(options, min_options_size - 1), Error);
    for (std::size_t i = 0; i < sizeof memory; ++i) ASSERT_EQ(memory[i], 0xAB) << "byte " << i;
}

TEST(COptions, RejectsOutOfRangeValues) {
    // Applies one change to a fresh set of valid defaults, so that change alone is the reason for
    // the refusal.
    const auto with = [](auto change) {
        nllb_options options = default_c_options();
        change(options);
        return options;
    };
    // Most cases break the range of one field. The last two break a relation: hypotheses may not
    // outnumber the beam, so 5 fails against the default beam of 4, and 2 fails against a beam of
    // 1.
    const nllb_options invalid[] = {
        with([](nllb_options& o) { o.size = 0; }),
        with([](nllb_options& o) { o.size = -1; }),
        with([](nllb_options& o) { o.size = 3; }),
        with([](nllb_options& o) { o.beam_size = 0; }),
        with([](nllb_options& o) { o.beam_size = -2; }),
        with([](nllb_options& o) { o.beam_size = beam_size_limit + 1; }),
        with([](nllb_options& o) { o.max_decoding_length = 0; }),
        with([](nllb_options& o) { o.max_decoding_length = decoding_length_limit + 1; }),
        with([](nllb_options& o) { o.max_decoding_length = std::numeric_limits<int32_t>::max(); }),
        with([](nllb_options& o) { o.length_penalty = std::numeric_limits<float>::infinity(); }),
        with([](nllb_options& o) { o.length_penalty = std::nanf(""); }),
        with([](nllb_options& o) { o.threads = -1; }),
        with([](nllb_options& o) { o.size = max_options_size + 1; }),
        with([](nllb_options& o) { o.repetition_penalty = 0.0f; }),
        with([](nllb_options& o) { o.repetition_penalty = -1.0f; }),
        with([](nllb_options& o) { o.repetition_penalty = std::numeric_limits<float>::infinity(); }),
        with([](nllb_options& o) { o.no_repeat_ngram_size = -1; }),
        with([](nllb_options& o) { o.num_hypotheses = 0; }),
        with([](nllb_options& o) { o.num_hypotheses = 5; }),  // beam 4
        with([](nllb_options& o) { o.beam_size = 1; o.num_hypotheses = 2; }),
    };
    for (std::size_t i = 0; i < std::size(invalid); ++i) {
        EXPECT_THROW(read_c_options(&invalid[i]), Error) << "case " << i;
    }
}

}  // namespace
}  // namespace nllb
