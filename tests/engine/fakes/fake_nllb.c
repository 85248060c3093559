/* A stand-in for the translation library. It records every call with its
 * arguments and "translates" recognisably: "<source>><target>:<text>". Built
 * several times with FAKE_OMIT_* to leave out exports. */
#include "fake_recorder.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct fake_translator {
    char model_dir[4096];
};

__attribute__((constructor)) static void on_load(void) { fake_record("load " FAKE_NAME); }
__attribute__((destructor)) static void on_unload(void) { fake_record("unload " FAKE_NAME); }

#ifndef FAKE_OMIT_INIT
FAKE_EXPORT void* nllb_init(const char* model_dir, const char* spm_model_path)
{
    fake_record("nllb_init(%s, %s)", model_dir, spm_model_path);
    if (strstr(spm_model_path, "reject"))
        return NULL;
    struct fake_translator* translator = calloc(1, sizeof *translator);
    snprintf(translator->model_dir, sizeof translator->model_dir, "%s", model_dir);
    return translator;
}
#endif

#ifndef FAKE_OMIT_TRANSLATE
FAKE_EXPORT void nllb_translate(void* translator, const char* text, const char* source_lang,
                                const char* target_lang, char* output, int32_t output_size)
{
    int zero_filled = 1;
    for (int32_t i = 0; i < output_size; ++i)
        if (output[i] != 0)
            zero_filled = 0;
    fake_record("nllb_translate(%s, %s, %s, %s, %d)%s",
                ((struct fake_translator*)translator)->model_dir, text ? text : "NULL",
                source_lang, target_lang, (int)output_size, zero_filled ? "" : " into a dirty buffer");
    if (text && strcmp(text, "fill the buffer") == 0) {
        /* "é" over every byte: no room for a terminating zero. */
        for (int32_t i = 0; i + 1 < output_size; i += 2) {
            output[i] = (char)0xC3;
            output[i + 1] = (char)0xA9;
        }
        return;
    }
    snprintf(output, (size_t)output_size, "%s>%s:%s", source_lang, target_lang, text ? text : "NULL");
}
#endif

#ifndef FAKE_OMIT_UNINIT
FAKE_EXPORT void nllb_uninit(void* translator)
{
    fake_record("nllb_uninit(%s)", ((struct fake_translator*)translator)->model_dir);
    free(translator);
}
#endif
