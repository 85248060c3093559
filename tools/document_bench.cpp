// nllb-document-bench: what translating a Word document costs beside
// translating its text. It writes a long document (headings and paragraphs of
// generated English sentences, some words bold or italic) as Markdown, has
// pandoc make a .docx of it, then translates the .docx as nllb-translate
// --format docx does and the same text as a plain text file, each in a child
// process of its own so that each has its own peak memory, and prints both
// side by side: times, translate_batch calls, peak resident memory.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/translator.h"
#include "arguments/option_table.h"
#include "arguments/program_messages.h"
#include "documents/document_translation.h"
#include "documents/formats.h"
#include "translate/document_translation.h"

namespace {

// The defaults stand for whatever the command line leaves out, so the bench runs without any
// option.
struct Arguments {
    std::string model_dir = NLLB_TINY_MODEL_DIR "/model-int8";
    std::string spm_file = NLLB_TINY_MODEL_DIR "/spm.model";
    int paragraphs = 1000;
    int threads = 0;
    std::string only;  // "document" or "text": that way alone, in this process
};

// The --only callback keeps a reference to into, so into must outlive the returned table.
nllb::tools::OptionTable option_table(Arguments& into) {
    using namespace nllb::tools;
    return OptionTable({
        abbreviated("-m",
                    text_option("--model", "DIR", "model directory (default: the tiny test model)",
                                into.model_dir)),
        text_option("--spm", "FILE",
                    "SentencePiece model of the tokenizer (default: the tiny test model's)",
                    into.spm_file),
        whole_number_option("--paragraphs", "N",
                            "paragraphs of three sentences (default 1000: about 100 pages)", 1,
                            1000000, into.paragraphs),
        whole_number_option("--threads", "N", "kernel threads (default 0: every core)", 0, 1024,
                            into.threads),
        word_option("--only", "one way alone, in this process, for a memory profiler",
                    {"document", "text"}, [&into](const std::string& way) { into.only = way; }),
    });
}

std::string usage_text() {
    // The table needs variables to bind to even when it just prints its help lines; nothing is
    // parsed into this one.
    Arguments unused;
    return "Usage: nllb-document-bench [--model DIR --spm FILE] [--paragraphs N] [--threads N]\n"
           "                           [--only document|text]\n"
           "\n"
           "Makes a .docx of N paragraphs (a heading every ten) with pandoc, translates it\n"
           "from English to French as nllb-translate --format docx does, and translates its\n"
           "text as a plain text file, each in a child process, and prints both side by\n"
           "side: seconds (all, in the library's translate_spans, and the document work\n"
           "around it, also as a share of the translation time), translate_batch calls,\n"
           "and peak resident memory above what the loaded model holds.\n"
           "\n" +
           option_table(unused).help_lines();
}

// The generated document: Markdown for pandoc, and its text as plain lines.
struct Source {
    // Both strings hold the same headings and sentences in the same order and differ in the
    // Markdown marks alone, so the two ways translate the same words.
    std::string markdown;
    std::string text;
};

Source generate(int paragraphs) {
    static const char* const subjects[] = {"The old farmer", "My sister", "The committee", "A young doctor",
                                           "The small village", "Our neighbour", "The new teacher", "The museum"};
    static const char* const verbs[] = {"visited", "described", "painted", "repaired", "found", "opened",
                                        "carried", "remembered"};
    static const char* const objects[] = {"the wooden bridge", "a quiet garden", "the long report",
                                          "an empty station", "the blue boat", "a letter from abroad",
                                          "the broken clock", "the market square"};
    static const char* const endings[] = {"before the winter came", "after a long day of work",
                                          "with great care", "on a sunny afternoon", "near the river",
                                          "during the festival", "without saying a word", "at the end of the week"};
    Source source;
    // The fixed seed gives the same sequence of numbers in each run, which keeps runs comparable.
    unsigned state = 1;
    auto pick = [&state](std::size_t count) {
        // A linear congruential step that relies on unsigned wrap-around. The result comes from
        // the upper bits because the low ones repeat quickly: the lowest three have a period of 8,
        // which is just what % 8 would keep. The first step gives 1103527590, shifted 16838, and
        // 16838 % 8 = 6, so the first object is "the broken clock".
        state = state * 1103515245u + 12345u;
        return (state >> 16) % count;
    };
    for (int p = 0; p < paragraphs; ++p) {
        // Paragraphs 0, 10 and 20 are preceded by Chapter 1, 2 and 3, so the default 1000
        // paragraphs get 100 headings.
        if (p % 10 == 0) {
            const std::string heading = "Chapter " + std::to_string(p / 10 + 1);
            source.markdown += "# " + heading + "\n\n";
            source.text += heading + "\n\n";
        }
        std::string markdown, text;
        for (int s = 0; s < 3; ++s) {
            const std::string object = objects[pick(8)];
            // The first sentence stays plain, the second has its object in bold, and the third has
            // it in italics in odd paragraphs only. This puts style changes inside sentences,
            // where the alignment has to place them again.
            const std::string styled = s == 1 ? "**" + object + "**" : s == 2 && p % 2 ? "*" + object + "*" : object;
            const std::string head = std::string(subjects[pick(8)]) + " " + verbs[pick(8)] + " ";
            const std::string tail = std::string(" ") + endings[pick(8)] + ".";
            markdown += (s ? " " : "") + head + styled + tail;
            text += (s ? " " : "") + head + object + tail;
        }
        // The blank line ends the paragraph in Markdown; without it pandoc would join neighbouring
        // paragraphs into one.
        source.markdown += markdown + "\n\n";
        source.text += text + "\n\n";
    }
    return source;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// pandoc's .docx of the Markdown, made in a temporary folder.
std::string make_docx(const std::string& markdown) {
    std::string pattern = (std::filesystem::temp_directory_path() / "nllb-document-bench-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so the folder's name may be read from it only
    // after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    const std::filesystem::path folder = pattern;
    const std::filesystem::path input = folder / "bench.md", output = folder / "bench.docx";
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before pandoc starts.
    std::ofstream(input, std::ios::binary) << markdown;
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("pandoc", "pandoc", "-f", "markdown", "-t", "docx", "-o", output.c_str(), input.c_str(),
                 static_cast<char*>(nullptr));
        // Reached only when execlp fails, since on success pandoc has replaced this process. _exit
        // then leaves without running the exit handlers or flushing the buffers inherited from the
        // parent, and the status 127 makes the parent throw.
        std::perror("nllb-document-bench: cannot run pandoc");
        ::_exit(127);
    }
    int status = 0;
    // The order matters: after a failed fork child is -1, which waitpid would take to mean any
    // child. A pandoc ended by a signal counts as failed too, as WIFEXITED is then false.
    if (child < 0 || ::waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::filesystem::remove_all(folder);
        throw std::runtime_error("pandoc could not make the .docx (is it installed?)");
    }
    // The bytes must be in memory before the folder is removed.
    std::string bytes = read_file(output);
    std::filesystem::remove_all(folder);
    return bytes;
}

// Resident memory of this process from /proc/self/status, in KiB.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    // The field is given with its colon. strtol skips the blanks after it and stops at the unit,
    // so "VmRSS:   2048 kB" gives 2048. Without such a line, or without /proc, the result is -1.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// What one way of translating measured, sent from its child process.
struct Figures {
    double seconds = 0;              // from the input's bytes to the output's
    double translation_seconds = 0;  // inside translate_spans
    long batches = 0;                // translate_batch calls: one per batch_done
    long sentences = 0;
    long model_kib = 0;              // resident after loading and one warm-up sentence
    long peak_kib = 0;               // peak resident during the work
    long output_bytes = 0;
    // Set as the last step of measure, so a record from a run that threw still says false.
    bool ok = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Figures measure(const Arguments& arguments, bool as_document, const std::string& docx, const std::string& text) {
    // Loading happens before the clock starts and is not part of the seconds reported.
    const nllb::Translator translator(arguments.model_dir, arguments.spm_file);
    nllb::TranslationOptions options;
    options.threads = arguments.threads;
    // Placing a document's styles needs the word alignment; plain text has no styles, so its way
    // is measured without that work.
    options.return_alignment = as_document;
    translator.translate("Hello.", "eng_Latn", "fra_Latn");  // first touch of the weights
    Figures figures;
    // Read after the warm-up, so that memory first touched by translating counts towards the model
    // and not towards the work.
    figures.model_kib = status_kib("VmRSS:");
    // Writing 5 here makes Linux set VmHWM back to the current resident size. Otherwise the peak
    // read below could be one reached while loading.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again here

    // Both ways translate through this wrapper, which counts batches and adds up time while
    // passing requests and results on unchanged.
    auto translate = [&](const std::vector<nllb::TextRequest>& requests, const nllb::SpanBatchDone& batch_done) {
        const auto start = std::chrono::steady_clock::now();
        auto result = translator.translate_spans(
            requests, options, [&](const std::vector<nllb::TextTranslation>& done, std::size_t n, std::size_t total) {
                ++figures.batches;
                figures.sentences = static_cast<long>(total);
                // The caller may pass an empty function, and calling that would throw.
                if (batch_done) batch_done(done, n, total);
            });
        // Added rather than assigned, so that several calls sum up. The time spent in the batch
        // callbacks is included.
        figures.translation_seconds += seconds_since(start);
        return result;
    };
    const auto start = std::chrono::steady_clock::now();
    if (as_document) {
        const auto document = nllb::documents::open_document(nllb::documents::Format::docx, docx);
        // Covers reading the blocks, translating them and rendering the new .docx; just the size
        // of the result is kept.
        figures.output_bytes = static_cast<long>(
            nllb::documents::translate_document(*document, "eng_Latn", "fra_Latn", translate).bytes.size());
    } else {
        // The output arrives through a callback, so its sizes are summed. The last argument
        // ignores progress.
        nllb::cli::translate_document(
            text, "eng_Latn", "fra_Latn", translate,
            [&](std::string_view bytes) { figures.output_bytes += static_cast<long>(bytes.size()); },
            [](std::size_t, std::size_t) {});
    }
    figures.seconds = seconds_since(start);
    figures.peak_kib = status_kib("VmHWM:");
    figures.ok = true;
    return figures;
}

// Runs measure in a child process, so that its peak memory is its own.
Figures measure_apart(const Arguments& arguments, bool as_document, const std::string& docx,
                      const std::string& text) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
    // The child gets its own view of the arguments, the .docx and the text through fork, so only
    // the figures have to travel, back through the pipe.
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        ::close(pipe_ends[0]);
        Figures figures;
        try {
            // If this throws, figures keeps its defaults with ok false and is still sent, so the
            // parent reads a whole record either way.
            figures = measure(arguments, as_document, docx, text);
        } catch (const std::exception& error) {
            std::cerr << "nllb-document-bench: " << error.what() << '\n';
        }
        // The struct crosses as raw bytes, so its fields must stay plain values, without strings
        // or pointers. With 8-byte longs it takes 64 bytes, far below the size up to which a pipe
        // write is atomic.
        const bool sent = ::write(pipe_ends[1], &figures, sizeof figures) == sizeof figures;
        ::_exit(sent && figures.ok ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    Figures figures;
    // Waits for the child's record. The parent's write end has to be closed by now: if the child
    // died without writing, read then returns 0 instead of blocking forever.
    const bool got = ::read(pipe_ends[0], &figures, sizeof figures) == sizeof figures;
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!got || !figures.ok) throw std::runtime_error(as_document ? "the .docx translation failed"
                                                                  : "the text translation failed");
    return figures;
}

void print(const Figures& document, const Figures& text, int paragraphs, std::size_t docx_bytes) {
    auto row = [](const std::string& name, const std::string& a, const std::string& b) {
        std::printf("%-34s %16s %16s\n", name.c_str(), a.c_str(), b.c_str());
    };
    auto number = [](double value, const char* format) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, format, value);
        return std::string(buffer);
    };
    // Applies one accessor and one format to both records, so the two columns of a row always show
    // the same quantity.
    auto both = [&](const std::string& name, auto field, const char* format) {
        row(name, number(field(document), format), number(field(text), format));
    };
    std::printf("%d paragraphs; the .docx has %zu bytes\n\n", paragraphs, docx_bytes);
    row("", "document (.docx)", "plain text");
    // Counts are converted to double because number formats nothing else; "%.0f" prints them
    // without decimals.
    both("sentences", [](const Figures& f) { return double(f.sentences); }, "%.0f");
    both("translate_batch calls", [](const Figures& f) { return double(f.batches); }, "%.0f");
    both("seconds, all", [](const Figures& f) { return f.seconds; }, "%.3f");
    both("seconds, translate_spans", [](const Figures& f) { return f.translation_seconds; }, "%.3f");
    // Parsing, projection and rendering are what remains of the total. With 10.5 seconds in all
    // and 10.0 in translate_spans, this row shows 0.500 and the next 5.0.
    both("seconds, around it", [](const Figures& f) { return f.seconds - f.translation_seconds; }, "%.3f");
    both("around it / translate_spans, %",
         [](const Figures& f) { return 100.0 * (f.seconds - f.translation_seconds) / f.translation_seconds; }, "%.1f");
    both("resident after loading, MB", [](const Figures& f) { return f.model_kib / 1024.0; }, "%.1f");
    both("peak resident, MB", [](const Figures& f) { return f.peak_kib / 1024.0; }, "%.1f");
    // Both figures are in KiB: a peak of 624640 over 524288 after loading gives 98.0.
    both("peak above the loaded model, MB", [](const Figures& f) { return (f.peak_kib - f.model_kib) / 1024.0; },
         "%.1f");
    both("output bytes", [](const Figures& f) { return double(f.output_bytes); }, "%.0f");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Arguments arguments;
        const nllb::tools::Request request =
            option_table(arguments).parse(std::vector<std::string>(argv + 1, argv + argc));
        // Help and version are answered before anything is generated or pandoc is run.
        if (request != nllb::tools::Request::run)
            return nllb::tools::answer_request(request, "nllb-document-bench", usage_text());
        const Source source = generate(arguments.paragraphs);
        const std::string docx = make_docx(source.markdown);
        // No child is forked for the measurement, so a profiler sees it in the process it started.
        // The column of the other way is filled from a default Figures.
        if (!arguments.only.empty()) {
            const bool as_document = arguments.only == "document";
            const Figures figures = measure(arguments, as_document, docx, source.text);
            print(as_document ? figures : Figures{}, as_document ? Figures{} : figures, arguments.paragraphs,
                  docx.size());
            return EXIT_SUCCESS;
        }
        // Empties the stdio buffers before forking, so that no child starts with a copy of pending
        // output.
        std::fflush(nullptr);
        // measure_apart returns after its child has ended, so the two ways run one after the other
        // and do not compete for cores or memory.
        const Figures document = measure_apart(arguments, true, docx, source.text);
        const Figures text = measure_apart(arguments, false, docx, source.text);
        print(document, text, arguments.paragraphs, docx.size());
        return EXIT_SUCCESS;
    } catch (const nllb::tools::UsageError& error) {
        return nllb::tools::report_usage_error("nllb-document-bench", error);
    } catch (const std::exception& error) {
        std::cerr << "nllb-document-bench: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
