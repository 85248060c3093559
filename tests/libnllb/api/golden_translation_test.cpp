// Every golden case through the public C functions, for each fixture model and
// search mode.
#include <string>

#include "c_api_test_support.h"

namespace nllb_test {
namespace {

struct ModelUnderTest {
    const char* directory;
    const char* golden_results;  // which results of golden.json it must give
};

class GoldenTranslation : public ::testing::TestWithParam<ModelUnderTest> {};

TEST_P(GoldenTranslation, EveryCaseGivesTheReferenceTextWithoutSpecialTokens) {
    void* handle = nllb_init(model_dir(GetParam().directory).c_str(), spm_file().c_str());
    ASSERT_NE(handle, nullptr);
    // The thread count changes how the work is shared, never the result.
    const struct {
        const char* mode;
        int beam_size;
        int threads;
    } modes[] = {{"greedy", 1, 0}, {"greedy", 1, 1}, {"beam2", 2, 2}, {"beam4", 4, 0}, {"beam4", 4, 1}};
    for (const auto& [mode, beam_size, threads] : modes) {
        nllb_options options = options_for(beam_size, golden()["settings"]["max_decoding_length"]);
        options.threads = threads;
        for (const auto& c : golden()["cases"]) {
            const auto text = c["text"].get<std::string>();
            // A text without pieces is not translated at all.
            const std::string expected =
                text.empty() ? "" : c["results"][GetParam().golden_results][mode]["text_skip_special"];
            const CallResult result = translate(handle, text.c_str(), c["src_lang"].get<std::string>().c_str(),
                                                c["tgt_lang"].get<std::string>().c_str(), &options);
            EXPECT_EQ(result.text, expected) << c["id"] << " " << mode << " threads " << threads;
            EXPECT_EQ(result.status, static_cast<int32_t>(expected.size())) << c["id"] << " " << mode;
        }
    }
    nllb_uninit(handle);
}

INSTANTIATE_TEST_SUITE_P(FixtureModels, GoldenTranslation,
                         ::testing::Values(ModelUnderTest{"model-f32", "model-f32"},
                                           ModelUnderTest{"model-int8", "model-int8"},
                                           ModelUnderTest{"model-int8-txtvocab", "model-int8"}),
                         [](const auto& info) {
                             std::string name = info.param.directory;
                             for (char& ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace nllb_test
