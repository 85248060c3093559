/* A program built against the installed package alone: the header from
 * <nllb/nllb.h> and the library from pkg-config's nllb.pc. Prints the
 * translation of its text. Run as: installed_library_caller MODEL_DIR SPM TEXT */
#include <nllb/nllb.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s MODEL_DIR SPM_FILE TEXT\n", argv[0]);
        return 2;
    }
    void* translator = nllb_init(argv[1], argv[2]);
    if (translator == NULL) {
        fprintf(stderr, "nllb_init: %s\n", nllb_last_error());
        return 1;
    }
    char output[1024];
    nllb_translate(translator, argv[3], "eng_Latn", "fra_Latn", output, (int32_t)sizeof output);
    nllb_uninit(translator);
    printf("%s\n", output);
    return 0;
}
