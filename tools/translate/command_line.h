// The command line of nllb-translate: its options and its usage text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/translation_options.h"
#include "arguments/option_table.h"
#include "documents/formats.h"
#include "usage_error.h"

namespace nllb::cli {

// The usage text: the synopsis, what the program does, the option lines and
// the exit status.
std::string usage_text();

// --source's word for the language the input is written in.
inline constexpr std::string_view auto_source = "auto";

struct Arguments {
    std::string model_dir;
    std::string spm_file;
    std::string source;  // FLORES-200 codes, short codes already mapped; or auto_source
    std::string target;
    bool list_languages = false;  // list the model's languages instead of translating
    std::string input;   // empty or "-": standard input
    std::string output;  // empty or "-": standard output
    TranslationOptions options;
    // --alternatives: the input is one text, translated into
    // options.num_hypotheses alternatives, one per output line.
    bool alternatives = false;
    bool scores = false;
    // --memory: the translation memory (memory/translation_memory.h) looked
    // up before the model; with --import or --export, TMX files moved into
    // or out of it, and nothing is translated.
    std::string memory_file;
    std::string import_file;
    std::string export_file;
    bool exchanges_memory() const { return !import_file.empty() || !export_file.empty(); }
    // --format as given: "text", "html", ...; empty: told by --input's name.
    std::string format;
    // The document format to translate the input as; nothing: plain text,
    // line by line. Throws UsageError for a format not known by that name and
    // documents::FormatError for an input named as a refused format.
    std::optional<documents::Format> document_format() const;
};

using tools::UsageError;

using ParsedArguments = tools::ParsedCommandLine<Arguments>;

// Reads the arguments that follow the program name; false when --help or
// --version was asked for. Throws UsageError.
ParsedArguments parse_arguments(const std::vector<std::string>& args);

// True for a path that names standard input or output.
bool is_standard_stream(const std::string& path);

}  // namespace nllb::cli
