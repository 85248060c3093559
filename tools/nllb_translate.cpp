// nllb-translate: translates a text file with a model directory and a
// SentencePiece model, keeping its lines, for people and scripts.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/translator.h"
#include "arguments/program_messages.h"
#include "documents/document_translation.h"
#include "documents/formats.h"
#include "error.h"
#include "languages/model_languages.h"
#include "memory/memory_recall.h"
#include "memory/tmx_file.h"
#include "memory/translation_memory.h"
#include "progress/progress_writer.h"
#include "text/language_codes.h"
#include "translate/command_line.h"
#include "translate/document_translation.h"
#include "translate/source_language.h"
#include "translate/text_files.h"

namespace {

// Carries out one job per run: exchanging a translation memory with TMX files, listing languages,
// giving alternatives for one line, or translating a formatted document or plain text. main parses
// the arguments and turns exceptions into exit statuses, while run opens the input file, memory
// and output before it loads the model. Document and plain-text translation, and alternatives when
// a memory is open, share one closure that settles the source language and then asks the memory or
// the model. Results go to standard output or to an AtomicFile, whose commit() comes last and is
// skipped when an exception leaves earlier.
constexpr std::string_view program_name = "nllb-translate";

// --alternatives: the input, one line of text (a final line break allowed),
// as the library's alternatives, one per line, best first; with --scores each
// line starts with the score and a tab.
using AlternativesOf = std::function<std::vector<nllb::Alternative>(const std::string& text)>;

// Takes the text by value because it trims it, leaving the caller's input as it was.
std::string alternative_lines(const AlternativesOf& alternatives_of,
                              const nllb::cli::Arguments& arguments, std::string text) {
    // Removes one line ending at most, LF before CR, so "Hi\r\n" becomes "Hi" while "Hi\n\n" keeps
    // an LF and is refused below.
    if (text.ends_with('\n')) text.pop_back();
    if (text.ends_with('\r')) text.pop_back();
    if (text.find('\n') != std::string::npos)
        throw nllb::Error("--alternatives translates one line of text; the input has several");
    std::string listed;
    for (const nllb::Alternative& alternative : alternatives_of(text)) {
        if (arguments.scores) {
            char score[32];
            // Six decimals, then the tab: a score of -0.5 gives "-0.500000" and a tab.
            std::snprintf(score, sizeof score, "%.6f\t", static_cast<double>(alternative.score));
            listed += score;
        }
        listed += alternative.text;
        listed += '\n';
    }
    return listed;
}

// --import and --export: TMX files into and out of the memory. An import is
// read whole before anything is stored, and stored in one transaction, so
// that a refused file leaves the memory as it was.
int exchange_memory(const nllb::cli::Arguments& arguments) {
    using namespace nllb::cli;
    // Both options may be given together; the import runs first, so the export walks the memory
    // after the new pairs were stored.
    nllb::memory::TranslationMemory memory(arguments.memory_file);
    if (!arguments.import_file.empty()) {
        nllb::memory::TmxPairs pairs;
        try {
            // Refused on its size before it is read, not after.
            std::error_code unknown;
            // On failure file_size returns the largest possible value, which would pass for an
            // oversized file; testing the error code as well lets such a file go on to read_file,
            // whose own error then applies.
            if (std::filesystem::file_size(arguments.import_file, unknown) >
                    nllb::memory::max_tmx_bytes &&
                !unknown)
                throw nllb::documents::FormatError(
                    "the TMX file is larger than " +
                    std::to_string(nllb::memory::max_tmx_bytes >> 20) + " MiB");
            pairs = nllb::memory::read_tmx(read_file(arguments.import_file));
        } catch (const nllb::documents::FormatError& error) {
            // The format error does not know which file it came from, so the name is put in front.
            // Only FormatError is caught; other failures pass through unchanged.
            throw std::runtime_error(arguments.import_file + ": " + error.what());
        }
        memory.remember(pairs.entries);
        // Counts the entries handed to the memory, whether or not it already held some of them.
        std::cerr << "nllb-translate: " << pairs.entries.size() << " pairs stored from "
                  << arguments.import_file;
        if (pairs.skipped > 0)
            std::cerr << ", " << pairs.skipped
                      << " left out (a language NLLB-200 lacks, an empty or too long segment)";
        std::cerr << '\n';
    }
    if (!arguments.export_file.empty()) {
        AtomicFile file(arguments.export_file);
        // The writer sends its bytes through a reference to `file`, which is declared first and so
        // is destroyed after it.
        nllb::memory::TmxWriter tmx([&file](std::string_view bytes) { file.write(bytes); });
        std::size_t pairs = 0;
        memory.for_each([&](const nllb::memory::MemoryEntry& entry) {
            tmx.add(entry);
            ++pairs;
        });
        // The writer must finish before the commit, so that whatever it still has to emit goes
        // into the file.
        tmx.finish();
        file.commit();
        std::cerr << "nllb-translate: " << pairs << " pairs written to " << arguments.export_file
                  << '\n';
    }
    return 0;
}

// Every check that needs no translation comes first, so that a mistake fails
// at once and before standard input is read.
int run(const nllb::cli::Arguments& arguments) {
    using namespace nllb::cli;
    // Exchanging needs no model, so it returns before one is loaded.
    if (arguments.exchanges_memory()) return exchange_memory(arguments);
    std::optional<std::string> input;
    // An empty optional from here on means standard input, still unread.
    if (!is_standard_stream(arguments.input)) input = read_file(arguments.input);
    std::optional<nllb::memory::TranslationMemory> memory;
    if (!arguments.memory_file.empty()) memory.emplace(arguments.memory_file);
    std::optional<AtomicFile> output_file;
    if (!is_standard_stream(arguments.output)) output_file.emplace(arguments.output);

    const nllb::Translator translator(arguments.model_dir, arguments.spm_file);
    if (arguments.list_languages) {
        // The list is taken from the loaded model, so this job has to wait for the translator.
        write_standard_output(
            nllb::languages::language_lines(nllb::languages::model_languages(translator)));
        return 0;
    }
    // auto_source is not a language the model could know, so only a named source is checked; the
    // target always is.
    if (arguments.source != auto_source) translator.check_language(arguments.source, "source");
    translator.check_language(arguments.target, "target");
    if (!input) input = read_standard_input();

    nllb::tools::ProgressWriter progress(stderr, ::isatty(STDERR_FILENO) == 1,
                                         nllb::tools::sentence_progress());
    SourceLanguage source(
        arguments.source,
        [&translator](std::string_view flores) {
            // check_language answers by throwing, and SourceLanguage wants yes or no. Only
            // nllb::Error counts as no; anything else propagates.
            try {
                translator.check_language(flores);
                return true;
            } catch (const nllb::Error&) {
                return false;
            }
        },
        [&progress](const std::string& flores) {
            // The progress display shares standard error with this message, so it is hidden first.
            progress.hide();
            const nllb::text::Language* language = nllb::text::find_language(flores);
            // Falls back to the bare code when the table has no name for the language.
            std::cerr << program_name << ": the input is in "
                      << (language ? std::string(language->name) + " (" + flores + ")" : flores)
                      << '\n';
        });

    // The library's sentence mode, through the memory when there is one. With
    // --source auto the language is settled first: the memory is per pair.
    std::size_t recalled = 0;
    const auto translate_spans = [&](const std::vector<nllb::TextRequest>& requests,
                                     const nllb::TranslationOptions& options,
                                     const nllb::SpanBatchDone& batch_done) {
        // Every request has its source language filled in before the memory or the model sees it.
        const std::vector<nllb::TextRequest> with_source = source.resolved(requests);
        const nllb::memory::SpanTranslator model = [&](const std::vector<nllb::TextRequest>& texts,
                                                       const nllb::SpanBatchDone& done) {
            return translator.translate_spans(texts, options, done);
        };
        // Without a memory the model gets the whole batch; with one, translate_recalling receives
        // the model as a callback for what it needs translated.
        if (!memory) return model(with_source, batch_done);
        return nllb::memory::translate_recalling(*memory, "", with_source, batch_done, model,
                                                 &recalled);
    };
    const auto report_recalled = [&] {
        // Stays silent at zero, which is also the count when no memory is open.
        if (recalled > 0)
            std::cerr << "nllb-translate: " << recalled
                      << " sentences from the translation memory\n";
    };

    if (arguments.alternatives) {
        const auto alternatives_of = [&](const std::string& text) {
            const std::string& from = source.of({text});
            // The direct call bypasses the memory, so it is taken only when there is none.
            if (!memory)
                return translator.translate_alternatives(text, from, arguments.target,
                                                         arguments.options);
            // One request goes in, so its result is at index 0; its alternatives are then joined
            // into whole-text ones.
            const auto results =
                translate_spans({{text, from, arguments.target}}, arguments.options, {});
            return nllb::join_alternatives(results.at(0), arguments.target);
        };
        const std::string listed = alternative_lines(alternatives_of, arguments, *input);
        report_recalled();
        if (output_file) {
            output_file->write(listed);
            output_file->commit();
        } else {
            write_standard_output(listed);
        }
        return 0;
    }

    if (const auto format = arguments.document_format()) {
        // The arguments are const, so the options are copied to switch on the word alignment,
        // which is used to place styles in the translated blocks.
        nllb::TranslationOptions options = arguments.options;
        options.return_alignment = true;
        // The format's refusal says what was wrong; the file's name says where.
        std::unique_ptr<nllb::documents::Document> document;
        try {
            // Any failure to open is rethrown with the input's name, "standard input" when there
            // is no file.
            document = nllb::documents::open_document(*format, *input);
        } catch (const std::exception& error) {
            const std::string where =
                is_standard_stream(arguments.input) ? "standard input" : arguments.input;
            throw std::runtime_error(where + ": " + error.what());
        }
        const nllb::documents::TranslatedDocument translated = nllb::documents::translate_document(
            *document, arguments.source, arguments.target,
            [&](const std::vector<nllb::TextRequest>& requests,
                const nllb::SpanBatchDone& batch_done) {
                // Passes the copied options, not arguments.options, or the alignment would be
                // missing.
                return translate_spans(requests, options, batch_done);
            },
            [&](std::size_t done, std::size_t total) { progress.update(done, total); });
        // Clears the progress display before the warning and the result can mix with it.
        progress.hide();
        if (translated.styles_unplaced > 0)
            std::cerr
                << program_name << ": warning: " << translated.styles_unplaced
                << " blocks kept their first style throughout: the word alignment could not place "
                   "the others\n";
        if (output_file) {
            // A document is written in one piece once it is fully translated, unlike the plain
            // text below, which goes out as it is produced.
            output_file->write(translated.bytes);
            output_file->commit();
        } else {
            write_standard_output(translated.bytes);
        }
        report_recalled();
        return 0;
    }
    // Progress and translation share a screen only when standard output is a terminal, so only
    // then must progress be hidden before each piece.
    const bool output_on_terminal = !output_file && ::isatty(STDOUT_FILENO) == 1;
    // This is the plain-text function from nllb::cli, not the one in nllb::documents called above.
    translate_document(
        *input, arguments.source, arguments.target,
        [&](const std::vector<nllb::TextRequest>& requests, const nllb::SpanBatchDone& batch_done) {
            return translate_spans(requests, arguments.options, batch_done);
        },
        [&](std::string_view bytes) {
            if (output_file) {
                output_file->write(bytes);
                return;
            }
            if (output_on_terminal) progress.hide();
            write_standard_output(bytes);
        },
        [&](std::size_t done, std::size_t total) { progress.update(done, total); });
    // Reached only when the whole text went through; an exception on the way leaves the output
    // uncommitted.
    if (output_file) output_file->commit();
    report_recalled();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto parsed =
            nllb::cli::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
        // No arguments to run with means that the parser met another request, which is answered
        // without loading a model.
        if (!parsed)
            return nllb::tools::answer_request(parsed.request, program_name,
                                               nllb::cli::usage_text());
        return run(*parsed);
    } catch (const nllb::cli::UsageError& error) {
        return nllb::tools::report_usage_error(program_name, error);
    } catch (const std::exception& error) {
        std::cerr << program_name << ": " << error.what() << '\n';
        return nllb::tools::failure_status;
    }
}
