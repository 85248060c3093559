// The exported C functions: argument checks, then the translator facade. No
// exception crosses this boundary; every failure becomes the documented value.
#include <memory>
#include <string>

#include "api/c_options.h"
#include "api/handle_registry.h"
#include "api/output_buffer.h"
#include "api/translator.h"
#include "nllb/nllb.h"

namespace {

constexpr int32_t error_result = -1;

nllb::HandleRegistry& registry() {
    static nllb::HandleRegistry instance;
    return instance;
}

}  // namespace

extern "C" {

NLLB_API void* nllb_init(const char* model_dir, const char* spm_model_path) {
    if (model_dir == nullptr || spm_model_path == nullptr) return nullptr;
    try {
        return registry().add(std::make_unique<nllb::Translator>(model_dir, spm_model_path));
    } catch (...) {
        return nullptr;
    }
}

NLLB_API void nllb_translate(void* translator, const char* text, const char* source_lang,
                             const char* target_lang, char* output, int32_t output_size) {
    nllb_translate_with_options(translator, text, source_lang, target_lang, nullptr, output,
                                output_size);
}

NLLB_API void nllb_uninit(void* translator) {
    if (translator == nullptr) return;
    try {
        registry().remove(translator);
    } catch (...) {
    }
}

NLLB_API void nllb_default_options(nllb_options* options) {
    if (options != nullptr) *options = nllb::default_c_options();
}

NLLB_API int32_t nllb_translate_with_options(void* translator, const char* text,
                                             const char* source_lang, const char* target_lang,
                                             const nllb_options* options, char* output,
                                             int32_t output_size) {
    nllb::clear_output(output, output_size);
    if (output == nullptr || output_size <= 0 || text == nullptr || source_lang == nullptr ||
        target_lang == nullptr) {
        return error_result;
    }
    try {
        const auto handle = registry().find(translator);
        if (!handle) return error_result;
        const std::string translation =
            handle->translate(text, source_lang, target_lang, nllb::read_c_options(options));
        return nllb::write_output(translation, output, output_size);
    } catch (...) {
        nllb::clear_output(output, output_size);
        return error_result;
    }
}

}  // extern "C"
