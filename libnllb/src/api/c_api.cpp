// Placeholder C ABI: replaced by the real shell over the translator.
#include "nllb/nllb.h"

extern "C" {
NLLB_API void* nllb_init(const char*, const char*) { return nullptr; }
NLLB_API void nllb_translate(void*, const char*, const char*, const char*, char* output, int32_t output_size) {
    if (output && output_size > 0) output[0] = '\0';
}
NLLB_API void nllb_uninit(void*) {}
}
