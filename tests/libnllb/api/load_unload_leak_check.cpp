// Loads, uses and releases a model 100 times through the C functions; run
// under valgrind, any leaked byte fails the test.
#include <cstdio>
#include <string>

#include "nllb/nllb.h"

// The three models take turns by index, so the first is loaded 34 times and the other two 33 times
// each. One options struct and one tokenizer path serve all rounds. The first failed load or
// translation ends the run with exit code 1.
int main() {
    const std::string fixture = std::string(NLLB_TEST_DATA_DIR) + "/tiny-nllb/";
    const std::string models[] = {fixture + "model-f32", fixture + "model-int8",
                                  fixture + "model-int8-txtvocab"};
    const std::string spm = fixture + "spm.model";
    nllb_options options;
    nllb_default_options(&options);
    options.beam_size = 2;
    options.max_decoding_length = 8;
    for (int i = 0; i < 100; ++i) {
        void* translator = nllb_init(models[i % 3].c_str(), spm.c_str());
        if (translator == nullptr) {
            std::fprintf(stderr, "load %d failed\n", i);
            return 1;
        }
        char output[256];
        // A negative status is the failure sign. The text is not compared, so an empty translation
        // would pass too.
        if (nllb_translate_with_options(translator, "Hello world!", "eng_Latn", "fra_Latn", &options,
                                        output, sizeof output) < 0) {
            std::fprintf(stderr, "translation %d failed\n", i);
            return 1;
        }
        nllb_uninit(translator);
    }
    return 0;
}
