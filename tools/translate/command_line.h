// The command line of nllb-translate: its options and its usage text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/translation_options.h"
#include "usage_error.h"

namespace nllb::cli {

inline constexpr std::string_view usage_text =
    "Usage: nllb-translate --model DIR --spm FILE --source CODE --target CODE\n"
    "                      [--beam N] [--repetition-penalty X] [--no-repeat-ngram-size N]\n"
    "                      [--disable-unk] [--replace-unknowns] [--alternatives N [--scores]]\n"
    "                      [--input FILE] [--output FILE]\n"
    "\n"
    "Translates a UTF-8 text sentence by sentence. The output has the input's lines:\n"
    "line breaks, blank lines and the white space around sentences are kept as they\n"
    "are. Progress goes to standard error.\n"
    "\n"
    "  --model DIR     model directory (model.bin, config.json, shared_vocabulary.json)\n"
    "  --spm FILE      SentencePiece model of the tokenizer\n"
    "  --source CODE   language of the input: a FLORES-200 code such as eng_Latn, or\n"
    "                  the short code LibreTranslate uses for it, such as en\n"
    "  --target CODE   language of the output, such as fra_Latn or fr\n"
    "  --beam N        beam size, 1 = greedy search (default 4)\n"
    "  --repetition-penalty X\n"
    "                  divide (multiply, when negative) the scores of tokens already\n"
    "                  in the translation by X > 0 (default 1: off)\n"
    "  --no-repeat-ngram-size N\n"
    "                  never repeat N tokens in a row (default 0: off)\n"
    "  --disable-unk   never produce the unknown token\n"
    "  --replace-unknowns\n"
    "                  replace each unknown token by the source piece it came from\n"
    "  --alternatives N\n"
    "                  translate the input as one text (one line) into N alternatives,\n"
    "                  each on its own line, best first (at most the beam size)\n"
    "  --scores        with --alternatives: each line starts with the alternative's\n"
    "                  score (log-probability per token) and a tab\n"
    "  --input FILE    text to translate (default, or -: standard input)\n"
    "  --output FILE   file for the translation (default, or -: standard output);\n"
    "                  it is replaced only once the whole text is translated\n"
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 on success, 2 on any error (with a message on standard error).\n";

struct Arguments {
    std::string model_dir;
    std::string spm_file;
    std::string source;  // FLORES-200 codes, short codes already mapped
    std::string target;
    std::string input;   // empty or "-": standard input
    std::string output;  // empty or "-": standard output
    TranslationOptions options;
    // --alternatives: the input is one text, translated into
    // options.num_hypotheses alternatives, one per output line.
    bool alternatives = false;
    bool scores = false;
};

using tools::UsageError;

// Reads the arguments that follow the program name. Returns nothing when --help
// was asked for. Throws UsageError.
std::optional<Arguments> parse_arguments(const std::vector<std::string>& args);

// True for a path that names standard input or output.
bool is_standard_stream(const std::string& path);

}  // namespace nllb::cli
