// nllb-server-bench: what the server's scheduler gains under concurrent load.
// Eight one-sentence requests go to a real server on a loopback port one after
// another, then all at once; the second way decodes them together. With --url
// it loads a running server (or a balancer in front of several) instead: N
// clients sending one-sentence requests for a fixed time (server_load.h).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "api/translator.h"
#include "arguments/option_table.h"
#include "arguments/program_messages.h"
#include "memory/memory_recall.h"
#include "memory/translation_memory.h"
#include "server/api_server.h"
#include "server_load.h"

namespace {

// Callers wrap their index by the list's size, so a ninth request sends the first sentence again.
// The wrap is a modulo, so the list must not be empty, and run_memory_mode also reads entry 7
// directly, which needs at least eight entries.
const std::vector<std::string> sample_sentences = {
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "We are going for a long walk in the park this afternoon.",
    "Please send me the report before the meeting starts tomorrow.",
    "The weather has been lovely all week and the garden is in bloom.",
    "My brother bought a new bicycle and rides it to work every day.",
    "The museum opens at nine and closes late on Friday evenings.",
    "She wrote three letters to her friends who live abroad.",
    "The train to the city leaves from the second platform at noon.",
};

// The member values are the defaults that stand when an option is not given, and the help texts in
// option_table repeat them, so the two have to change together. A filled url selects load mode,
// and a filled memory_file selects memory mode only when url is empty.
struct Arguments {
    std::string model_dir;
    std::string spm_file;
    int threads = 0;
    int requests = 8;
    int repeat = 3;
    int document_sentences = 64;
    double document_delay = 3.0;  // seconds into the document the short request is sent
    std::string url;  // load mode
    std::vector<int> clients = {1, 4, 16};
    int seconds = 10;
    std::string memory_file;  // memory mode
    // The option accepts 1 to 1000000000, so the later cast to std::size_t never meets a negative
    // count.
    long long memory_pairs = 1000000;
};

// The handlers write straight into the Arguments they are given and capture it by reference, so
// that object must outlive the returned table.
nllb::tools::OptionTable option_table(Arguments& into) {
    using namespace nllb::tools;
    return OptionTable({
        abbreviated("-m", text_option("--model", "DIR", "model directory", into.model_dir)),
        text_option("--spm", "FILE", "SentencePiece model of the tokenizer", into.spm_file),
        whole_number_option("--threads", "N", "kernel threads (default 0: every core)", 0,
                            into.threads),
        whole_number_option("--requests", "N", "requests of each round (default 8)", 1,
                            into.requests),
        whole_number_option("--repeat", "N", "rounds of each way (default 3)", 1, into.repeat),
        whole_number_option("--document-sentences", "N",
                            "sentences of the document the short request meets (default 64)", 1,
                            into.document_sentences),
        text_option("--document-delay", "SECONDS",
                    "how long after the document the short request is sent (default 3)",
                    [&into](const std::string& value) {
                        // With a delay of 0 the sleep in run is nil, and the short request may
                        // then reach the server before the document does.
                        into.document_delay = read_number("--document-delay", value, 0.0, 3600.0);
                    }),
        text_option("--url", "URL", "load mode: the running server (or balancer) to load",
                    into.url),
        text_option("--clients", "N,N,...",
                    "load mode: concurrent clients of each run (default 1,4,16; 1 to 256)",
                    [&into](const std::string& value) {
                        // Clearing first makes the given list replace the defaults: --clients 2,8
                        // leaves 2 and 8, not 1, 4, 16, 2 and 8. If the option is repeated, the
                        // last list wins.
                        into.clients.clear();
                        for (const auto& item : read_list("--clients", value))
                            into.clients.push_back(
                                static_cast<int>(read_whole_number("--clients", item, 1, 256)));
                    }),
        text_option("--memory", "FILE",
                    "memory mode: one-sentence requests without and with this\n"
                    "translation memory (filled up to --memory-pairs first)",
                    into.memory_file),
        whole_number_option("--memory-pairs", "N",
                            "memory mode: pairs the memory holds (default 1000000)", 1,
                            1000000000LL, into.memory_pairs),
        whole_number_option("--seconds", "N", "load mode: seconds of each run (default 10)", 1,
                            3600, into.seconds),
    });
}

// The option part of the help comes from the same table that parses the command line, bound here
// to a throwaway Arguments because no value is read.
std::string usage_text() {
    Arguments unused;
    return "Usage: nllb-server-bench --model DIR --spm FILE"
           " [--threads N] [--requests N] [--repeat N]\n"
           "       nllb-server-bench --url http://HOST:PORT [--clients 1,4,16] [--seconds 10]\n"
           "\n"
           "Starts nllb-server's API on a free loopback port with the model, sends N\n"
           "one-sentence requests (default 8) one after another and then all at once,\n"
           "--repeat times (default 3); then times one sentence on the idle server and\n"
           "sent --document-delay seconds into a document of --document-sentences\n"
           "sentences; and prints one JSON object with the medians.\n"
           "For the 600M-shaped model of nllb-bench, which has no SentencePiece model of\n"
           "its own, use the fixture's tests/data/tiny-nllb/spm.model: pieces the random\n"
           "vocabulary lacks become <unk>, which costs the model the same.\n"
           "\n"
           "With --memory, fills that translation memory with --memory-pairs made-up\n"
           "English-French pairs if it holds fewer, reopens it (timed, with the resident\n"
           "memory it added), and times --repeat rounds of one-sentence requests on a\n"
           "server without the memory and on one with it (sentences it lacks, then one it\n"
           "holds), and the lookup alone; prints one JSON object with the medians.\n"
           "\n"
           "With --url, runs each number of --clients in turn against that server for\n"
           "--seconds: every client sends one-sentence English-to-French requests back to\n"
           "back on its own connection. Prints one JSON object with each run's requests\n"
           "and sentences per second and its latency percentiles (p50, p95, p99).\n"
           "\n" +
           option_table(unused).help_lines();
}

// Fills the arguments inside the returned object, and then checks what a single option's handler
// cannot see: which options are needed together.
nllb::tools::ParsedCommandLine<Arguments> parse(const std::vector<std::string>& args) {
    nllb::tools::ParsedCommandLine<Arguments> read;
    read.request = option_table(read.arguments).parse(args);
    // The first test lets a command line that asks for something other than a run pass without a
    // model. Load mode needs no model either, but memory mode does, because it starts its own
    // servers.
    if (read && read->url.empty() && (read->model_dir.empty() || read->spm_file.empty()))
        throw nllb::tools::UsageError("--model and --spm are required");
    return read;
}

// The steady clock does not jump when the system time is set, so a difference is a true duration.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Blocks until the answer has arrived and throws on failure, so a failed request ends the
// benchmark instead of entering the timings. Each call makes a new client, so the time measured
// around it includes opening a connection.
void request(int port, const std::string& text) {
    httplib::Client client("127.0.0.1", port);
    // A long document may take minutes to translate, so the client waits up to an hour for data
    // rather than the library's far shorter default.
    client.set_read_timeout(3600, 0);
    const nlohmann::json body = {{"q", text}, {"source", "en"}, {"target", "fr"}};
    const auto result = client.Post("/translate", body.dump(), "application/json");
    // An empty result means that no response came, and the message then holds the transport error.
    // With a response, it holds the body the server sent.
    if (!result || result->status != 200)
        throw std::runtime_error("request failed: " + (result ? result->body : httplib::to_string(result.error())));
}

// Takes a copy, so the caller's list keeps the order of its rounds for the printed runs. An even
// count gives the upper of the two middle values: for 1, 2, 3, 4 the index is 4 / 2 = 2 and the
// result 3. The list must not be empty, which holds because --repeat is at least 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The client counts run one after another, so one run's load has ended before the next begins.
int run_load_mode(const Arguments& arguments) {
    nlohmann::json runs = nlohmann::json::array();
    for (const int clients : arguments.clients) {
        const auto figures =
            nllb::tools::run_load(arguments.url, clients, std::chrono::seconds(arguments.seconds),
                                  sample_sentences, "en", "fr");
        runs.push_back(nllb::tools::load_figures_json(figures));
    }
    std::cout << nlohmann::json{{"url", arguments.url}, {"runs", runs}}.dump(2) << '\n';
    // The figures are printed before this check, so a run with failed requests still shows its
    // results and only the exit status tells of them.
    for (const auto& one : runs)
        if (one["failed"] != 0) return EXIT_FAILURE;
    return EXIT_SUCCESS;
}

// The process's resident memory now, in bytes (VmRSS).
double resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The kernel gives the value in units of 1024 bytes. Dropping the six characters of the label
    // leaves a number with spaces before it and a unit after it, which std::stod skips and stops
    // at: "VmRSS:   2048 kB" becomes 2097152 bytes.
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024.0;
    // Without /proc both readings are 0, so the reported difference is 0 as well.
    return 0.0;
}

// Fills the memory with made-up pairs up to `pairs`, in transactions of
// 100000: sentences of the sample's words with a number, so that no two are
// the same and none is a sentence the requests send.
void fill_memory(const std::string& file, std::size_t pairs) {
    // The memory is closed when this function returns, so run_memory_mode times a fresh opening.
    nllb::memory::TranslationMemory memory(file);
    // Numbering goes on from the count already held, so a second run with the same --memory-pairs
    // adds nothing, and a larger number adds only the difference.
    std::size_t held = memory.size();
    while (held < pairs) {
        std::vector<nllb::memory::MemoryEntry> batch;
        // One loop counter serves both limits: filling an empty memory to 250000 pairs makes
        // batches of 100000, 100000 and 50000.
        for (; held < pairs && batch.size() < 100000; ++held)
            batch.push_back({"eng_Latn", "fra_Latn",
                             "Stored sentence number " + std::to_string(held) + " about " +
                                 sample_sentences[held % sample_sentences.size()],
                             "Phrase enregistrée numéro " + std::to_string(held) + ".", ""});
        memory.remember(batch);
        // Progress goes to standard error, which leaves standard output with the JSON alone.
        std::cerr << "nllb-server-bench: " << held << " pairs in " << file << '\n';
    }
}

// Median seconds of one request of each text, --repeat rounds.
double median_request_seconds(int port, const std::vector<std::string>& texts, int repeat) {
    // All texts and rounds share one list: eight sentences and three rounds give 24 times, of
    // which the median is the thirteenth smallest.
    std::vector<double> times;
    for (int r = 0; r < repeat; ++r)
        for (const std::string& text : texts) {
            const auto start = std::chrono::steady_clock::now();
            request(port, text);
            times.push_back(seconds_since(start));
        }
    return median(times);
}

// The order of the steps matters: the memory is filled before the baseline reading, then opened
// and measured, and the model is loaded only afterwards, so that its weights do not count as
// memory the translation memory added.
int run_memory_mode(const Arguments& arguments) {
    fill_memory(arguments.memory_file, static_cast<std::size_t>(arguments.memory_pairs));
    const double resident_before = resident_bytes();
    auto start = std::chrono::steady_clock::now();
    // The optional lets the memory be closed by hand further down, before the servers open the
    // same file.
    std::optional<nllb::memory::TranslationMemory> memory(std::in_place, arguments.memory_file);
    // The clock also covers a first lookup, so work put off until the first query counts as part
    // of opening. The text is not one that fill_memory writes, since those end in a whole sample
    // sentence.
    const auto first =
        memory->recall({"Stored sentence number 7 about the river."}, "eng_Latn", "fra_Latn", "");
    const double open_seconds = seconds_since(start);
    const double open_resident_mb = (resident_bytes() - resident_before) / 1e6;
    const std::size_t pairs = memory->size();

    // The lookup alone, as a request makes it: split, looked up, nothing found.
    std::vector<double> lookups;
    // The thousand lookups go through the eight sentences 125 times each.
    for (int i = 0; i < 1000; ++i) {
        const std::string& text =
            sample_sentences[static_cast<std::size_t>(i) % sample_sentences.size()];
        start = std::chrono::steady_clock::now();
        const nllb::memory::Recall recall(*memory, "", {{text, "eng_Latn", "fra_Latn"}});
        lookups.push_back(seconds_since(start));
        // A sample sentence found in the memory would make the server with the memory skip
        // translating it, and the comparison with the server without it would mean nothing.
        if (recall.recalled(0) != 0) throw std::runtime_error("a sample sentence is in the memory");
    }
    memory.reset();

    // Loaded once and used by all three servers, so loading stays outside their timings.
    const nllb::Translator translator(arguments.model_dir, arguments.spm_file);
    // Starts a server of its own for each case, times the texts on it and shuts it down before
    // returning, so no two servers compete for the cores.
    const auto timed_server = [&](const std::string& memory_file,
                                  const std::vector<std::string>& texts) {
        nllb::server::ServerSettings settings;
        settings.port = 0;
        settings.threads = arguments.threads;
        settings.log_requests = false;
        settings.memory_file = memory_file;
        nllb::server::ApiServer server(settings, translator);
        const int port = server.bind();
        std::thread serving([&] { server.run(); });
        request(port, texts.front());  // warm-up
        const double seconds = median_request_seconds(port, texts, arguments.repeat);
        // The thread ends only when run returns, so stop has to come before join, which would
        // otherwise wait forever.
        server.stop();
        serving.join();
        return seconds;
    };
    const double without = timed_server("", sample_sentences);
    const double with = timed_server(arguments.memory_file, sample_sentences);
    // This must equal a text stored by fill_memory, character for character. Pair 7 was built with
    // entry 7 % 8 = 7 of the samples, hence the same index here. Editing that sample leaves the
    // old wording in a memory filled earlier.
    const double recalled = timed_server(arguments.memory_file,
                                         {"Stored sentence number 7 about " + sample_sentences[7]});
    // Divided by the time of a sentence without the memory, this gives the share a failed lookup
    // adds: 0.0002 s against 0.4 s is 0.0005.
    const double lookup = median(lookups);
    std::cout << nlohmann::json{{"memory_pairs", pairs},
                                {"memory_file_mb", static_cast<double>(std::filesystem::file_size(
                                                       arguments.memory_file)) /
                                                       1e6},
                                {"memory_open_seconds", open_seconds},
                                {"memory_open_resident_mb", open_resident_mb},
                                {"first_lookup_found", first.front().has_value()},
                                {"threads", arguments.threads},
                                {"repeat", arguments.repeat},
                                {"sentence_seconds_without_memory", without},
                                {"sentence_seconds_with_memory", with},
                                {"recalled_sentence_seconds", recalled},
                                {"lookup_seconds", lookup},
                                {"lookup_over_sentence", lookup / without}}
                     .dump(2)
              << '\n';
    return EXIT_SUCCESS;
}

// Picks the mode, with --url going before --memory. Otherwise it runs the scheduler benchmark:
// sequential against concurrent rounds first, then a short request alone against one sent during a
// document.
int run(const Arguments& arguments) {
    if (!arguments.url.empty()) return run_load_mode(arguments);
    if (!arguments.memory_file.empty()) return run_memory_mode(arguments);
    const auto load_start = std::chrono::steady_clock::now();
    const nllb::Translator translator(arguments.model_dir, arguments.spm_file);
    const double load_seconds = seconds_since(load_start);
    nllb::server::ServerSettings settings;
    settings.port = 0;
    settings.threads = arguments.threads;
    settings.log_requests = false;  // a line per request would bury the figures
    // Declared after the translator it uses, so it is destroyed first.
    nllb::server::ApiServer server(settings, translator);
    const int port = server.bind();
    std::thread serving([&] { server.run(); });

    const auto sentence = [&](int i) { return sample_sentences[static_cast<std::size_t>(i) % sample_sentences.size()]; };
    request(port, sentence(0));  // warm-up: first-touch of the weights
    // Each entry is the time of a whole round, not of one request.
    std::vector<double> sequential, concurrent;
    // Both ways run in every round, so a machine that slows down over time affects both alike.
    for (int r = 0; r < arguments.repeat; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < arguments.requests; ++i) request(port, sentence(i));
        sequential.push_back(seconds_since(start));

        start = std::chrono::steady_clock::now();
        std::vector<std::future<void>> all;
        // The async policy gives each request its own thread; a deferred one would run only at
        // get, one after another. The index is captured by value because the loop goes on changing
        // it.
        for (int i = 0; i < arguments.requests; ++i)
            all.push_back(std::async(std::launch::async, [&, i] { request(port, sentence(i)); }));
        // Waits for the slowest request and rethrows the failure of any that threw.
        for (auto& one : all) one.get();
        concurrent.push_back(seconds_since(start));
    }

    // One sentence alone, then the same sentence sent while a document is
    // being translated: how long the document holds a short request back.
    std::string document;
    // Starts at the second sample and wraps, so 64 sentences hold each of the eight samples eight
    // times. The added space keeps neighbouring sentences apart.
    for (int i = 0; i < arguments.document_sentences; ++i) document += sentence(i + 1) + " ";
    std::vector<double> idle, during_document, document_seconds;
    for (int r = 0; r < arguments.repeat; ++r) {
        auto start = std::chrono::steady_clock::now();
        request(port, sentence(0));
        idle.push_back(seconds_since(start));

        const auto document_start = std::chrono::steady_clock::now();
        auto long_request = std::async(std::launch::async, [&] { request(port, document); });
        // Gives the server time to get into the document. If the document is finished within the
        // delay, the short request meets an idle server and its time says nothing about waiting.
        std::this_thread::sleep_for(std::chrono::duration<double>(arguments.document_delay));
        start = std::chrono::steady_clock::now();
        request(port, sentence(0));
        during_document.push_back(seconds_since(start));
        // The document has to end here, or the next round's idle request would share the server
        // with it.
        long_request.get();
        document_seconds.push_back(seconds_since(document_start));
    }
    // The server is stopped and its thread joined before largest_round is read below, so the
    // figure is final.
    server.stop();
    serving.join();

    // The ratios divide medians. Sequential rounds of 8 s and concurrent ones of 2 s give 0.25, so
    // below 1 is a gain; for the short request, above 1 means the document held it back.
    const nlohmann::json figures = {
        {"requests", arguments.requests},
        {"threads", arguments.threads},
        {"repeat", arguments.repeat},
        {"load_seconds", load_seconds},
        {"sequential_seconds", median(sequential)},
        {"concurrent_seconds", median(concurrent)},
        {"concurrent_over_sequential", median(concurrent) / median(sequential)},
        {"sequential_runs", sequential},
        {"concurrent_runs", concurrent},
        {"largest_round", server.largest_round()},
        {"document_sentences", arguments.document_sentences},
        {"document_delay_seconds", arguments.document_delay},
        {"document_seconds", median(document_seconds)},
        {"short_idle_seconds", median(idle)},
        {"short_during_document_seconds", median(during_document)},
        {"short_during_document_over_idle", median(during_document) / median(idle)},
        {"short_idle_runs", idle},
        {"short_during_document_runs", during_document},
    };
    std::cout << figures.dump(2) << '\n';
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto arguments = parse(std::vector<std::string>(argv + 1, argv + argc));
        // No arguments to run with means the command line asked for something else, which
        // answer_request deals with and turns into the exit status.
        if (!arguments)
            return nllb::tools::answer_request(arguments.request, "nllb-server-bench",
                                               usage_text());
        return run(*arguments);
    } catch (const nllb::tools::UsageError& error) {
        return nllb::tools::report_usage_error("nllb-server-bench", error);
    } catch (const std::exception& error) {
        std::cerr << "nllb-server-bench: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
