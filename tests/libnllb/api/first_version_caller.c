/* A program as it was built against the first version of nllb.h: its own copy
 * of that header's declarations, with the six-field (24-byte) options struct.
 * It must keep working against the current library: the defaults written
 * into its struct stop at its end, and the bytes after it (garbage here) are
 * never read. Run as: first_version_caller MODEL_DIR SPM_FILE. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef struct nllb_options {
    int32_t size;
    int32_t beam_size;
    int32_t max_decoding_length;
    float length_penalty;
    int32_t threads;
    int32_t split_sentences;
} nllb_options;

void* nllb_init(const char* model_dir, const char* spm_model_path);
void nllb_translate(void* translator, const char* text, const char* source_lang, const char* target_lang,
                    char* output, int32_t output_size);
void nllb_uninit(void* translator);
void nllb_default_options(nllb_options* options);
int32_t nllb_translate_with_options(void* translator, const char* text, const char* source_lang,
                                    const char* target_lang, const nllb_options* options, char* output,
                                    int32_t output_size);

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODEL_DIR SPM_FILE\n", argv[0]);
        return 2;
    }
    struct {
        nllb_options options;
        unsigned char after[32];
    } block;
    memset(&block, 0xCD, sizeof block);
    nllb_default_options(&block.options);
    check(block.options.size == 24, "the defaults' size is the first version's");
    check(block.options.beam_size == 4 && block.options.max_decoding_length == 256 &&
              block.options.length_penalty == 1.0f && block.options.threads == 0 &&
              block.options.split_sentences == 1,
          "the first version's defaults");
    for (size_t i = 0; i < sizeof block.after; ++i) check(block.after[i] == 0xCD, "nothing written past the struct");

    void* translator = nllb_init(argv[1], argv[2]);
    check(translator != NULL, "the model loads");
    if (translator == NULL) return 1;

    /* The golden greedy and beam-4 outputs of the int8 model for "Hello world!". */
    char output[256];
    block.options.beam_size = 1;
    block.options.max_decoding_length = 32;
    block.options.split_sentences = 0;
    int32_t length = nllb_translate_with_options(translator, "Hello world!", "eng_Latn", "fra_Latn", &block.options,
                                                 output, sizeof output);
    check(length == 4 && strcmp(output, "wcol") == 0, "greedy translation through the 24-byte struct");
    block.options.beam_size = 4;
    length = nllb_translate_with_options(translator, "Hello world!", "eng_Latn", "fra_Latn", &block.options, output,
                                         sizeof output);
    check(length == 1 && strcmp(output, "v") == 0, "beam translation through the 24-byte struct");
    length = nllb_translate_with_options(translator, "Hello world!", "eng_Latn", "xx_Latn", &block.options, output,
                                         sizeof output);
    check(length < 0 && output[0] == '\0', "an unknown language is still an error");
    nllb_translate(translator, "Hello world!", "eng_Latn", "fra_Latn", output, sizeof output);
    check(output[0] != '\0', "nllb_translate still translates");
    nllb_uninit(translator);

    if (failures == 0) printf("the first version's program works\n");
    return failures == 0 ? 0 : 1;
}
