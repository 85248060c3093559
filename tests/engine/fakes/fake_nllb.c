/* A stand-in for the translation library. It records every call with its
 * arguments and "translates" recognisably: "<source>><target>:<text>". Built
 * several times with FAKE_OMIT_* to leave out exports, and with
 * FAKE_WITH_OPTIONS to add the optional nllb_translate_with_options. */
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

#ifdef FAKE_WITH_OPTIONS
/* "<source>><target>:<text>", except: "fail" fails; "repeat N" gives N times
 * U+4E2D (3 bytes each); "outgrow" answers longer than any buffer it is given,
 * as a library whose answers change between calls would. Honours the library's contract: the return value is
 * the full length, the output is cut at a character boundary and always
 * zero-terminated. */
FAKE_EXPORT int32_t nllb_translate_with_options(void* translator, const char* text,
                                                const char* source_lang, const char* target_lang,
                                                const void* options, char* output, int32_t output_size)
{
    fake_record("nllb_translate_with_options(%s, %s, %s, %s, %s, %d)",
                ((struct fake_translator*)translator)->model_dir, text, source_lang, target_lang,
                options ? "options" : "NULL", (int)output_size);
    if (output_size > 0)
        output[0] = 0;
    if (strcmp(text, "fail") == 0)
        return -1;
    if (strcmp(text, "outgrow") == 0) {
        if (output_size > 0) {
            memset(output, 'a', (size_t)output_size - 1);
            output[output_size - 1] = 0;
        }
        return output_size + 10;
    }
    long repeat = 0;
    if (sscanf(text, "repeat %ld", &repeat) == 1) {
        int32_t written = 0;
        for (long i = 0; i < repeat && written + 3 < output_size; ++i, written += 3)
            memcpy(output + written, "\xE4\xB8\xAD", 3);
        if (output_size > 0)
            output[written] = 0;
        return (int32_t)(3 * repeat);
    }
    return (int32_t)snprintf(output, (size_t)output_size, "%s>%s:%s", source_lang, target_lang, text);
}
#endif

#ifndef FAKE_OMIT_UNINIT
FAKE_EXPORT void nllb_uninit(void* translator)
{
    fake_record("nllb_uninit(%s)", ((struct fake_translator*)translator)->model_dir);
    free(translator);
}
#endif
