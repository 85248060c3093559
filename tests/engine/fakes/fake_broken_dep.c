/* Exports the three functions but cannot be loaded: the library it depends on
 * is not on any search path. */
#include <stdint.h>

int fake_absent_dep_value(void);

#define EXPORT __attribute__((visibility("default")))

EXPORT void* nllb_init(const char* model_dir, const char* spm_model_path)
{
    (void)model_dir;
    (void)spm_model_path;
    return (void*)(intptr_t)fake_absent_dep_value();
}
EXPORT void nllb_translate(void* translator, const char* text, const char* source_lang,
                           const char* target_lang, char* output, int32_t output_size)
{
    (void)translator; (void)text; (void)source_lang; (void)target_lang; (void)output; (void)output_size;
}
EXPORT void nllb_uninit(void* translator) { (void)translator; }
