/* A stranger's nllb.dll, planted in the folder the window is started from. It
 * works, and answers every text with "planted", so a test sees at once
 * whether the window loaded it instead of the program's own. Built with
 * PLANTED_INIT_ONLY it exports nllb_init alone, for the loader's
 * missing-export message. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

__declspec(dllexport) void* nllb_init(const char* model_dir, const char* spm_model_path) {
    (void)model_dir;
    (void)spm_model_path;
    return malloc(1);
}

#ifndef PLANTED_INIT_ONLY
__declspec(dllexport) void nllb_translate(void* translator, const char* text,
                                          const char* source_lang, const char* target_lang,
                                          char* output, int32_t output_size) {
    (void)translator;
    (void)text;
    (void)source_lang;
    (void)target_lang;
    if (output_size > 8) memcpy(output, "planted", 8);
}

__declspec(dllexport) void nllb_uninit(void* translator) { free(translator); }
#endif
