/*
 * Turns the arguments of nllb-translate into a checked Arguments value. A table of options writes
 * each value into it, and parse_arguments then applies the rules that join several options,
 * throwing UsageError for a combination that cannot run. Which rules apply depends on the task:
 * exchanging a memory, listing languages or translating. The document format is not stored but
 * worked out on demand from the format option and the input's name, both during these checks and
 * for callers.
 */
#include "translate/command_line.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "arguments/option_table.h"
#include "error.h"
#include "text/language_codes.h"

namespace nllb::cli {
namespace {

using tools::abbreviated;
using tools::number_option;
using tools::switch_option;
using tools::text_option;
using tools::whole_number_option;

// The largest beam and the like are the library's bounds (validate), checked
// after the table so that its own message names them.
tools::OptionTable option_table(Arguments& into) {
    // A reference, so the options bound to it below change the nested settings of the caller's
    // Arguments.
    TranslationOptions& options = into.options;
    return tools::OptionTable(
        {
            abbreviated("-m", text_option("--model", "DIR",
                                          "model directory (model.bin, config.json,\n"
                                          "shared_vocabulary.json)",
                                          into.model_dir)),
            text_option("--spm", "FILE", "SentencePiece model of the tokenizer", into.spm_file),
            abbreviated("-s",
                        text_option("--source", "CODE",
                                    "language of the input: a FLORES-200 code such as eng_Latn,\n"
                                    "the short code LibreTranslate uses for it, such as en, or\n"
                                    "auto: the language the text is written in",
                                    [&into](const std::string& code) {
                                        // The word auto is kept as it stands because it is not a
                                        // language code to convert. Other values are stored as
                                        // FLORES-200 codes, so later code meets one form only.
                                        into.source =
                                            code == auto_source ? code : text::to_flores(code);
                                    })),
            abbreviated("-t", text_option("--target", "CODE",
                                          "language of the output, such as fra_Latn or fr",
                                          [&into](const std::string& code) {
                                              into.target = text::to_flores(code);
                                          })),
            switch_option("--list-languages",
                          "list the model's languages (the codes clients use, the\n"
                          "FLORES-200 codes and the names) instead of translating",
                          into.list_languages),
            whole_number_option("--beam", "N", "beam size, 1 = greedy search (default 4)", 1,
                                options.beam_size),
            number_option("--repetition-penalty", "X",
                          "divide (multiply, when negative) the scores of tokens already\n"
                          "in the translation by X > 0 (default 1: off)",
                          options.repetition_penalty),
            whole_number_option("--no-repeat-ngram-size", "N",
                                "never repeat N tokens in a row (default 0: off)", 0,
                                options.no_repeat_ngram_size),
            switch_option("--disable-unk", "never produce the unknown token", options.disable_unk),
            switch_option("--replace-unknowns",
                          "replace each unknown token by the source piece it came from",
                          options.replace_unknowns),
            whole_number_option("--alternatives", "N",
                                "translate the input as one text (one line) into N alternatives,\n"
                                "each on its own line, best first (at most the beam size)",
                                1, std::numeric_limits<int>::max(),
                                [&into](long long count) {
                                    // The table's upper limit is the largest int, so the cast
                                    // loses nothing. The separate flag records that the option was
                                    // given at all: --alternatives 1 still asks for this mode,
                                    // which the number alone might not show.
                                    into.options.num_hypotheses = static_cast<int>(count);
                                    into.alternatives = true;
                                }),
            switch_option("--scores",
                          "with --alternatives: each line starts with the alternative's\n"
                          "score (log-probability per token) and a tab",
                          into.scores),
            abbreviated(
                "-i", text_option("--input", "FILE",
                                  "text to translate (default, or -: standard input)", into.input)),
            text_option("--format", "FORMAT",
                        "html: translate an HTML document's text, keeping its markup;\n"
                        "srt, vtt: subtitles, each cue's text translated, its\n"
                        "numbering, timings and styling kept; docx, odt, odp, pptx,\n"
                        "epub, markdown: the document's text, keeping its formatting\n"
                        "and everything else (default: by the extension of an --input\n"
                        "FILE: .html, .htm, .srt, .vtt, .docx, .odt, .odp, .pptx, .epub,\n"
                        ".md, .markdown)",
                        into.format),
            abbreviated("-o",
                        text_option("--output", "FILE",
                                    "file for the translation (default, or -: standard output);\n"
                                    "it is replaced only once the whole text is translated",
                                    into.output)),
            text_option("--memory", "FILE",
                        "translation memory (an SQLite file, made when missing): a\n"
                        "sentence or text found in it takes its stored translation",
                        into.memory_file),
            text_option("--import", "FILE",
                        "with --memory: store the pairs of a TMX file in the memory\n"
                        "(replacing those of the same source) and translate nothing",
                        into.import_file),
            text_option("--export", "FILE",
                        "with --memory: write every pair of the memory to a TMX 1.4\n"
                        "file and translate nothing",
                        into.export_file),
        },
        24);
}

}  // namespace

// The table is built on a throwaway Arguments just for its help lines, so an option added to the
// table appears in the help by itself. The synopsis above it is written by hand and needs its own
// change.
std::string usage_text() {
    Arguments unused;
    return "Usage: nllb-translate -m DIR --spm FILE -s CODE|auto -t CODE [-i FILE] [-o FILE]\n"
           "                      [--beam N] [--repetition-penalty X] [--no-repeat-ngram-size N]\n"
           "                      [--disable-unk] [--replace-unknowns] [--alternatives N "
           "[--scores]]\n"
           "                      [--format FORMAT] [--memory FILE]\n"
           "       nllb-translate -m DIR --spm FILE --list-languages\n"
           "       nllb-translate --memory FILE [--import FILE.tmx] [--export FILE.tmx]\n"
           "\n"
           "Translates a UTF-8 text sentence by sentence. The output has the input's lines:\n"
           "line breaks, blank lines and the white space around sentences are kept as they\n"
           "are. Progress goes to standard error.\n"
           "\n" +
           option_table(unused).help_lines() +
           "\n"
           "Exit status: 0 on success, 2 on any error (with a message on standard error).\n";
}

// The checks run from the tasks that need least to the one that needs most, and each task returns
// as soon as its own needs are met. Options that a task does not use are therefore not checked: an
// import with an unknown --format passes.
ParsedArguments parse_arguments(const std::vector<std::string>& args) {
    ParsedArguments read;
    // An alias into the object being returned, so each early return hands back what the table has
    // filled in.
    Arguments& parsed = read.arguments;
    read.request = option_table(parsed).parse(args);
    // A request other than a run, such as one for help, must succeed without the required options,
    // so it leaves before they are checked.
    if (read.request != tools::Request::run) return read;
    // Import and export work on the memory file alone, so they come before the checks for a model
    // and languages. They also win over --list-languages when both are given.
    if (parsed.exchanges_memory()) {
        if (parsed.memory_file.empty()) throw UsageError("--import and --export need --memory");
        return read;
    }
    // Listing needs the model and tokenizer but no languages, so it returns before the source and
    // target are required.
    if (parsed.list_languages) {
        if (parsed.model_dir.empty() || parsed.spm_file.empty())
            throw UsageError("--list-languages needs --model and --spm");
        return read;
    }
    if (parsed.model_dir.empty() || parsed.spm_file.empty() || parsed.source.empty() ||
        parsed.target.empty()) {
        throw UsageError("--model, --spm, --source and --target are required");
    }
    // The source may be found from the text, but the output's language has to be named.
    if (parsed.target == auto_source) throw UsageError("--target needs a language, not auto");
    if (parsed.scores && !parsed.alternatives) throw UsageError("--scores needs --alternatives");
    // An unknown name has to be caught here: document_format would return nothing for it, and the
    // document would then be treated as plain text without a word.
    if (!parsed.format.empty() && !documents::format_named(parsed.format))
        throw UsageError("--format must be one of " + documents::format_names());
    // This asks document_format rather than looking at --format, so it also refuses a document
    // recognised by its extension, such as --alternatives 3 with -i page.html.
    if (parsed.alternatives && parsed.document_format())
        throw UsageError("--alternatives translates plain text only");
    // The library's own bounds (such as the largest beam) are usage errors here.
    try {
        // Runs only for a translation, after the option combinations have passed, so a missing
        // option is reported before a value out of bounds.
        validate(parsed.options);
    } catch (const Error& error) {
        throw UsageError(error.what());
    }
    return read;
}

// An empty path means the option was not given. A file really named - can still be reached as ./-
// because only the bare dash counts as the stream.
bool is_standard_stream(const std::string& path) { return path.empty() || path == "-"; }

// An explicit format wins over the input's extension: --format srt with -i notes.html gives srt.
// Standard input has no name to judge by, so without --format it counts as plain text.
std::optional<documents::Format> Arguments::document_format() const {
    std::optional<documents::Format> chosen;
    if (!format.empty()) chosen = documents::format_named(format);
    else if (!is_standard_stream(input)) chosen = documents::format_of_name(input);
    // Plain text and no known format both come back as an empty value, so callers need only ask
    // whether there is one. Comparing an empty optional with a format is false, so that case falls
    // through to the return below.
    if (chosen == documents::Format::text) return std::nullopt;
    return chosen;
}

}  // namespace nllb::cli
