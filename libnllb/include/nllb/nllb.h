/*
 * libnllb: offline NLLB-200 translation on the CPU, from a model directory in
 * CTranslate2's format (model.bin, config.json, shared_vocabulary.json|.txt)
 * and a SentencePiece model file.
 *
 * Usage:
 *
 *     void* t = nllb_init("nllb-200-distilled-600M-int8", "flores200_sacrebleu_tokenizer_spm.model");
 *     if (t == NULL) { ... the model could not be loaded ... }
 *     char out[1024];
 *     nllb_translate(t, "it is a pretty dog", "eng_Latn", "zho_Hans", out, sizeof out);
 *     nllb_uninit(t);
 *
 * Ownership: the handle returned by nllb_init belongs to the caller until it is
 * passed to nllb_uninit. All strings are NUL-terminated UTF-8 owned by the caller
 * and only read during the call; the output buffer is owned by the caller.
 *
 * Threads: a handle is used by one thread at a time; different handles are
 * independent and may be used from different threads at once. A call may use
 * several cores internally.
 *
 * No function aborts or lets an exception escape: bad input gives the documented
 * failure value.
 */
#ifndef NLLB_NLLB_H
#define NLLB_NLLB_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(NLLB_BUILDING_LIBRARY)
#    define NLLB_API __declspec(dllexport)
#  else
#    define NLLB_API __declspec(dllimport)
#  endif
#else
#  define NLLB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Loads a model directory and a SentencePiece model file.
 * Returns a translator handle, or NULL when either cannot be loaded (missing,
 * truncated, malformed or unsupported files). */
NLLB_API void* nllb_init(const char* model_dir, const char* spm_model_path);

/* Translates text from source_lang to target_lang (FLORES-200 codes such as
 * "eng_Latn", "zho_Hans") with the default options, writing the UTF-8
 * translation into output. Same as nllb_translate_with_options with
 * options = NULL; the return value is dropped, so an error shows as an empty
 * output. */
NLLB_API void nllb_translate(void* translator, const char* text, const char* source_lang,
                             const char* target_lang, char* output, int32_t output_size);

/* Releases the translator and everything held for it. NULL is ignored. */
NLLB_API void nllb_uninit(void* translator);

typedef struct nllb_options {
    int32_t size;                /* sizeof(nllb_options) as the caller compiled it; fields past
                                    it take their defaults, so later fields may be added */
    int32_t beam_size;           /* 1 = greedy search; default 4; valid 1..64 */
    int32_t max_decoding_length; /* output tokens, counting the target language token and the
                                    end token; default 256; valid 1..4096, and never more than
                                    the model's position table (a larger value is lowered to it) */
    float   length_penalty;      /* hypothesis score = log-probability / length^penalty; default 1;
                                    must be finite */
    int32_t threads;             /* cores used inside one call, 0 = all cores (default); must not
                                    be negative; more than the process may run on counts as all */
    int32_t split_sentences;     /* nonzero (default): split the text into paragraphs (at line
                                    breaks) and sentences, translate the sentences as one batch
                                    and join the translations in the text's layout: the white
                                    space between sentences is kept (between sentences of one
                                    line it is dropped for Chinese and Japanese targets), the
                                    white space before and after the text is not. Each sentence's
                                    output is at most 2 x its source tokens + 10 tokens, and a
                                    sentence of more than 200 tokens is translated in parts.
                                    A text of more than 1024 sentences and parts is an error.
                                    0: the text is one sequence. */
} nllb_options;

/* Fills options with the defaults above, size included. */
NLLB_API void nllb_default_options(nllb_options* options);

/* Translates like nllb_translate with the given options (NULL = defaults).
 * The result is always zero-terminated valid UTF-8 that never exceeds
 * output_size bytes; when the translation does not fit it is cut at a character
 * boundary. Returns the byte length of the complete translation (without the zero
 * byte), like snprintf: a result >= output_size means it was cut and a buffer of
 * result + 1 bytes holds it whole. Returns a negative value on an error (NULL or
 * unknown translator, NULL text or language, output_size <= 0, a language code the
 * model does not know, invalid options, an options size smaller than the size
 * field, or with split_sentences a text of more than 1024 sentences, counting each
 * part of an over-long sentence as one), leaving an empty string in output when
 * there is room for one. Invalid UTF-8 in the text is not an error: each invalid
 * byte is read as U+FFFD. An empty or whitespace-only text gives an empty
 * translation. With split_sentences = 0 a text longer than the model accepts is
 * cut at its end, at 1024 tokens. */
NLLB_API int32_t nllb_translate_with_options(void* translator, const char* text,
                                             const char* source_lang, const char* target_lang,
                                             const nllb_options* options, char* output,
                                             int32_t output_size);

#ifdef __cplusplus
}
#endif

#endif /* NLLB_NLLB_H */
