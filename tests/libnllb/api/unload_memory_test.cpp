// A program that loads libnllb.so, translates and unloads it, again and again,
// does not grow: the memory decoding keeps for its next call goes back to the
// system with the last translator, and nothing of the library stays mapped
// once it is unloaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "nllb/nllb.h"

namespace {

// A field of /proc/self/status, in KiB.
long status_kib(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    ADD_FAILURE() << name << " not in /proc/self/status";
    return 0;
}

struct Size {
    long mapped_kib = status_kib("VmSize");
    long resident_kib = status_kib("VmRSS");
};

template <typename Function>
Function symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<Function>(address);
}

// Loads the library, translates with a wide beam (its self-attention caches
// of about 16 MiB come from the recycled large mappings), frees the
// translator and unloads the library. Returns the size after the translator
// is freed (library still loaded) and after the unload.
std::pair<Size, Size> load_translate_unload() {
    const std::string fixture = std::string(NLLB_TEST_DATA_DIR) + "/tiny-nllb/";
    void* library = dlopen(NLLB_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    if (library == nullptr) return {};
    const auto init = symbol<decltype(&nllb_init)>(library, "nllb_init");
    const auto translate = symbol<decltype(&nllb_translate_with_options)>(library, "nllb_translate_with_options");
    const auto uninit = symbol<decltype(&nllb_uninit)>(library, "nllb_uninit");
    const auto defaults = symbol<decltype(&nllb_default_options)>(library, "nllb_default_options");

    void* translator = init((fixture + "model-int8").c_str(), (fixture + "spm.model").c_str());
    EXPECT_NE(translator, nullptr);
    nllb_options options;
    defaults(&options);
    options.beam_size = 64;
    options.split_sentences = 0;
    char output[4096];
    EXPECT_GT(translate(translator, "The quick brown fox jumps over the lazy dog by the river.", "eng_Latn",
                        "fra_Latn", &options, output, sizeof output),
              0);
    uninit(translator);
    const Size after_uninit;

    EXPECT_EQ(dlclose(library), 0);
    // Still mapped would mean the library was never unloaded, and the figures
    // below would test nothing.
    EXPECT_EQ(dlopen(NLLB_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD), nullptr);
    return {after_uninit, Size{}};
}

// The first round settles what the process keeps for itself (the heap, the
// loader's own tables); later rounds must end where it ended. Without the
// release every round left about 18 MiB more mapped and 10 MiB more resident.
TEST(Unload, RepeatedLoadTranslateUnloadComesBackToTheSameSize) {
    constexpr long bound_kib = 4 * 1024;
    const auto [first_uninit, first_unload] = load_translate_unload();
    for (int round = 2; round <= 3; ++round) {
        const auto [uninit, unload] = load_translate_unload();
        EXPECT_LT(uninit.mapped_kib - first_uninit.mapped_kib, bound_kib) << "round " << round;
        EXPECT_LT(uninit.resident_kib - first_uninit.resident_kib, bound_kib) << "round " << round;
        EXPECT_LT(unload.mapped_kib - first_unload.mapped_kib, bound_kib) << "round " << round;
        EXPECT_LT(unload.resident_kib - first_unload.resident_kib, bound_kib) << "round " << round;
    }
}

}  // namespace
