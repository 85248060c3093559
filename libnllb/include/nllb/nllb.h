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
 * failure value, and nllb_last_error says what was wrong.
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
 * truncated, malformed or unsupported files; nllb_last_error says which and why). */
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
    /* The fields above are the first version's (24 bytes); these follow. */
    float   repetition_penalty;  /* default 1 = off; must be > 0 and finite. At each step the
                                    logit x of every token already in the hypothesis (the target
                                    language token included) becomes x / penalty when x >= 0 and
                                    x * penalty otherwise: above 1 discourages repeats */
    int32_t no_repeat_ngram_size; /* default 0 = off; must not be negative. With n > 0 no n tokens
                                    in a row occur twice in a hypothesis */
    int32_t disable_unk;         /* nonzero: the unknown token is never produced; default 0 */
    int32_t replace_unknowns;    /* nonzero: each unknown token of the output is replaced by the
                                    source piece the model attended to most when producing it;
                                    default 0 */
    int32_t num_hypotheses;      /* alternatives nllb_translate_result keeps, best first; default
                                    1; must be 1 with greedy search, otherwise 1..beam_size. The
                                    other entry points give the best one */
    int32_t return_alignment;    /* nonzero: nllb_translate_result also keeps the word alignment
                                    of each alternative (nllb_result_alignment); changes no
                                    translation; default 0 */
} nllb_options;

/* Fills the first version's six fields with their defaults and sets size to 24,
 * their size: it writes nothing past them, so a program built against the first
 * header (whose struct is 24 bytes) may call it. A program that sets a later
 * field must use nllb_options_defaults instead, or that field is not read. */
NLLB_API void nllb_default_options(nllb_options* options);

/* Fills the first size bytes of options with the defaults and sets options->size
 * to size, for a caller whose struct is size bytes: pass sizeof(nllb_options).
 * size may be anything from 4 (the size field alone) to 4096, the sizes the
 * functions that read options accept; bytes beyond the fields this library
 * knows are set to zero. Ignored, with an error for nllb_last_error, when
 * options is NULL or size is outside 4..4096. */
NLLB_API void nllb_options_defaults(nllb_options* options, int32_t size);

/* Options structs of any size are read as follows: a field counts only when
 * the caller's size holds all of its bytes, and the fields past it take their
 * defaults, so a program built against an older header keeps working. A struct
 * larger than this library's (from a newer header) is accepted only when every
 * byte this library does not know is zero, as for growing system structures;
 * otherwise, or when size is smaller than the size field or larger than 4096,
 * the call fails. */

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

/* Several alternative translations of one text, best first, each with its score. */
typedef struct nllb_result nllb_result;

/* Translates like nllb_translate_with_options and keeps options->num_hypotheses
 * alternatives, best first; each is a whole zero-terminated UTF-8 text, of any
 * length, with its score (the sum of its tokens' log-probabilities divided by
 * length^length_penalty, the length counting the language and end tokens).
 * Fewer come back when the search finishes fewer. With split_sentences,
 * alternative i joins each sentence's i-th translation (its best one where the
 * sentence has fewer) in the text's layout, and its score is the sum of those
 * sentences' scores. A text without any piece (empty or blank) gives one empty
 * alternative with score 0. Returns NULL on every error nllb_translate_with_options
 * reports (it has no output buffer); release the result with nllb_result_free. */
NLLB_API nllb_result* nllb_translate_result(void* translator, const char* text,
                                            const char* source_lang, const char* target_lang,
                                            const nllb_options* options);

/* The number of alternatives; 0 for NULL. */
NLLB_API int32_t nllb_result_count(const nllb_result* result);

/* Alternative index's text, owned by the result and valid until nllb_result_free;
 * NULL when result is NULL or index is out of range. */
NLLB_API const char* nllb_result_text(const nllb_result* result, int32_t index);

/* Alternative index's score; NaN when result is NULL or index is out of range. */
NLLB_API float nllb_result_score(const nllb_result* result, int32_t index);

/* A piece of an alternative's text and the piece of the translated text that
 * the model attended to most when it wrote it (the alignment attention: the
 * decoder layer and heads the model names, mean of the heads, its arg-max over
 * the source's pieces; language and end tokens have no pair). Byte ranges
 * [begin, end): target_* of nllb_result_text(result, index), source_* of the
 * text as the caller gave it. */
typedef struct nllb_aligned_piece {
    int64_t target_begin;
    int64_t target_end;
    int64_t source_begin;
    int64_t source_end;
} nllb_aligned_piece;

/* Alternative index's aligned pieces in the order of its text, their number in
 * *count (count must not be NULL). Owned by the result, valid until
 * nllb_result_free. NULL with *count = 0 when result is NULL, index is out of
 * range, the result was made without return_alignment, or no piece has a pair
 * (an empty translation). */
NLLB_API const nllb_aligned_piece* nllb_result_alignment(const nllb_result* result, int32_t index,
                                                         int32_t* count);

/* Releases a result. NULL is ignored. */
NLLB_API void nllb_result_free(nllb_result* result);

/* The message of this thread's last call of a function that reports errors,
 * saying which argument, code or limit was wrong (for example: unknown target
 * language "xx_Latn"); "" when that call succeeded. Every function above
 * reports errors except nllb_result_count, nllb_result_text, nllb_result_score
 * and nllb_result_free, whose failure values say everything. The string
 * belongs to the library and stays valid until this thread's next call of a
 * function that reports errors. */
NLLB_API const char* nllb_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* NLLB_NLLB_H */
