// The decoding loop must not allocate: every buffer a step needs is sized
// before the first one. Counting the allocations of whole translate_batch
// calls that differ only in their number of steps shows it without hooks in
// the library: a per-step allocation makes the longer call allocate more.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "decoding/search.h"
#include "golden_cases.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Counting replacements of the global allocation functions for this test
// program; the sized and aligned forms fall back to these.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace nllb {
namespace {

struct SearchRun {
    std::string name;
    std::string directory;
    ComputeType compute_type;
    int beam_size;
    int sentences;
    bool controls = false;  // every decoding control on
};
void PrintTo(const SearchRun& run, std::ostream* out) { *out << run.name; }

long allocations_of(const SearchRun& run, int steps) {
    const Model& model = test::fixture_model(run.directory, run.compute_type);
    const auto& cases = test::golden_cases();
    std::vector<std::vector<int32_t>> sources;
    std::vector<std::vector<int32_t>> prefixes;
    for (int s = 0; s < run.sentences; ++s) {
        const test::GoldenCase& c = cases[static_cast<size_t>(s) % cases.size()];
        sources.push_back(c.source_ids);
        prefixes.push_back({c.target_language});
    }
    SearchOptions options;
    options.beam_size = run.beam_size;
    // Forced length: every hypothesis runs exactly `steps` steps.
    options.min_decoding_length = steps;
    options.max_decoding_length = steps;
    if (run.controls) {
        options.repetition_penalty = 1.3f;
        options.no_repeat_ngram_size = 3;
        options.disable_unk = true;
        options.replace_unknowns = true;
        options.num_hypotheses = run.beam_size;
    }

    const long before = allocations.load();
    const auto results = translate_batch(model, sources, prefixes, options);
    const long counted = allocations.load() - before;
    for (const auto& result : results) EXPECT_EQ(result.at(0).ids.size(), static_cast<size_t>(steps));
    return counted;
}

class DecodingAllocationTest : public testing::TestWithParam<SearchRun> {};

TEST_P(DecodingAllocationTest, MoreStepsDoNotAllocateMore) {
    const SearchRun& run = GetParam();
    allocations_of(run, 4);  // loads the model and anything cached once
    const long short_call = allocations_of(run, 6);
    const long long_call = allocations_of(run, 40);
    EXPECT_GT(short_call, 0);
    EXPECT_EQ(long_call, short_call);
}

INSTANTIATE_TEST_SUITE_P(
    Searches, DecodingAllocationTest,
    testing::Values(SearchRun{"int8_greedy", "model-int8", ComputeType::int8, 1, 1},
                    SearchRun{"int8_greedy_batch", "model-int8", ComputeType::int8, 1, 3},
                    SearchRun{"int8_beam4", "model-int8", ComputeType::int8, 4, 1},
                    SearchRun{"int8_beam4_batch", "model-int8", ComputeType::int8, 4, 3},
                    SearchRun{"f32_beam2_batch", "model-f32", ComputeType::float32, 2, 3},
                    SearchRun{"int8_greedy_batch_controls", "model-int8", ComputeType::int8, 1, 3, true},
                    SearchRun{"int8_beam4_batch_controls", "model-int8", ComputeType::int8, 4, 3, true}),
    [](const testing::TestParamInfo<SearchRun>& info) { return info.param.name; });

}  // namespace
}  // namespace nllb
