// nllb-bench: writes a full-size random NLLB-200-shaped model and measures how
// fast the library loads it, encodes and decodes with it, next to the bound
// the machine's memory bandwidth puts on one decoding step.
#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "arguments/option_table.h"
#include "arguments/program_messages.h"
#include "decoding/search.h"
#include "error.h"
#include "kernels/kernels.h"
#include "kernels/thread_pool.h"
#include "layers/decoder.h"
#include "layers/encoder.h"
#include "model/model.h"
#include "read_bandwidth.h"
#include "support/random_model.h"

namespace {

constexpr std::string_view case_names[] = {"batch1_greedy", "batch1_greedy_controls", "batch1_greedy_aligned",
                                           "batch1_beam4",  "batch1_beam4_controls",  "batch1_beam4_aligned",
                                           "batch8_beam4",  "batch32_beam4"};

// Every case decodes exactly this many steps: min = max decoding length, which
// counts the target language token (step 0 feeds the start token).
constexpr int decoding_steps = 64;
constexpr int source_length = 20;
constexpr int repetitions = 3;
// Two bandwidth runs disagree when the lower is more than this share below
// the higher: something else was reading memory during one of them.
constexpr double bandwidth_disagreement_share = 0.15;

using nllb::tools::UsageError;

struct Arguments {
    std::string make_model_dir;
    std::string model_dir;
    bool int8 = true;
    bool small = false;
    int threads = 0;  // 0 = the library's default (all cores)
    int64_t bandwidth_mib = 1024;
    std::vector<std::string> only_cases;  // empty = every case
};

// Usage errors exit with tools::failure_status, as in the project's other
// programs; any other failure with EXIT_FAILURE.
nllb::tools::OptionTable option_table(Arguments& into) {
    using namespace nllb::tools;
    return OptionTable(
        {
            text_option("--make-model", "DIR", "write a random model into DIR",
                        into.make_model_dir),
            word_option("--dtype", "weights of the written model (default int8)",
                        {"int8", "float32"},
                        [&into](const std::string& dtype) { into.int8 = dtype == "int8"; }),
            word_option("--size", "shape of the written model (default full)", {"full", "small"},
                        [&into](const std::string& size) { into.small = size == "small"; }),
            abbreviated("-m", text_option("--model", "DIR", "time the model directory DIR",
                                          into.model_dir)),
            whole_number_option("--threads", "N", "kernel threads (default 0: every core)", 0,
                                into.threads),
            whole_number_option("--bandwidth-mib", "N",
                                "MiB read by each bandwidth run (default 1024)", 1,
                                into.bandwidth_mib),
            text_option("--only", "CASE[,CASE...]", "run only the cases named",
                        [&into](const std::string& value) {
                            into.only_cases = read_list("--only", value);
                            for (const std::string& name : into.only_cases)
                                if (std::find(std::begin(case_names), std::end(case_names), name) ==
                                    std::end(case_names))
                                    throw UsageError("--only takes case names: " + name +
                                                     " is none");
                        }),
        },
        24);
}

std::string usage_text() {
    Arguments unused;
    return "Usage: nllb-bench --make-model DIR [--dtype int8|float32] [--size full|small]\n"
           "       nllb-bench --model DIR [--threads N] [--bandwidth-mib N]"
           " [--only CASE[,CASE...]]\n"
           "\n"
           "The first form writes a random model with the shape of NLLB-200-distilled-600M\n"
           "(--size small: a few-MB model of the same layout, for tests). The second loads a\n"
           "model directory, times loading, encoding and eight decoding cases, measures the\n"
           "memory read bandwidth and the kernels' int8 multiply-add rate and prints one\n"
           "JSON object on standard output.\n"
           "--only runs the listed cases (batch1_greedy, batch1_greedy_controls,\n"
           "batch1_greedy_aligned, batch1_beam4, batch1_beam4_controls, batch1_beam4_aligned,\n"
           "batch8_beam4, batch32_beam4), for profiling and for timing a case and its variants\n"
           "back to back.\n"
           "\n" +
           option_table(unused).help_lines();
}

nllb::tools::ParsedCommandLine<Arguments> parse(const std::vector<std::string>& args) {
    nllb::tools::ParsedCommandLine<Arguments> read;
    read.request = option_table(read.arguments).parse(args);
    if (read && read->make_model_dir.empty() == read->model_dir.empty())
        throw UsageError("give either --make-model or --model");
    return read;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_once(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return seconds_since(start);
}

// One untimed warm-up run, then the median of repetitions timed runs.
double median_seconds(const std::function<void()>& run) {
    run();
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) times.push_back(time_once(run));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int64_t linear_bytes(const nllb::LinearWeights& w) {
    int64_t bytes = 0;
    if (w.f32) bytes += w.out_features * w.in_features * 4;
    if (w.s8) bytes += w.out_features * w.in_features;
    if (w.scale) bytes += w.out_features * 4;
    if (w.bias) bytes += w.out_features * 4;
    return bytes;
}

// The weights one decoder step reads: every decoder layer's linear layers and
// norms except the cross-attention key/value projection (applied once per
// source, before the first step), and the output projection. The embedding
// row of the fed token is negligible and left out.
int64_t decoder_bytes_per_step(const nllb::TransformerWeights& weights) {
    const int64_t norm_bytes = 2 * weights.config.d_model * 4;
    int64_t bytes = linear_bytes(weights.projection) + norm_bytes;
    for (const nllb::DecoderLayerWeights& layer : weights.decoder_layers) {
        bytes += 3 * norm_bytes;
        for (const nllb::LinearWeights* w :
             {&layer.self_attention_qkv, &layer.self_attention_out, &layer.cross_attention_query,
              &layer.cross_attention_out, &layer.ffn_in, &layer.ffn_out})
            bytes += linear_bytes(*w);
    }
    return bytes;
}

// Multiply-adds of one decoder step per row in the int8 (or float32) GEMMs:
// the same linear layers as decoder_bytes_per_step.
int64_t decoder_macs_per_row(const nllb::TransformerWeights& weights) {
    const auto macs = [](const nllb::LinearWeights& w) { return w.out_features * w.in_features; };
    int64_t total = macs(weights.projection);
    for (const nllb::DecoderLayerWeights& layer : weights.decoder_layers)
        for (const nllb::LinearWeights* w :
             {&layer.self_attention_qkv, &layer.self_attention_out, &layer.cross_attention_query,
              &layer.cross_attention_out, &layer.ffn_in, &layer.ffn_out})
            total += macs(*w);
    return total;
}

// The int8 multiply-add rate of the active kernel table on `threads` threads,
// each running the table's register-resident inner loop at once: the best of
// five runs of about a tenth of a second, in multiply-adds per second.
double peak_s8_macs_per_second(int threads) {
    const auto& table = nllb::kernels::active();
    constexpr int64_t iterations = int64_t{1} << 22;
    table.peak_s8_macs(iterations / 16);  // wakes the cores up
    double best = 0.0;
    for (int run = 0; run < 5; ++run) {
        std::vector<int64_t> macs(static_cast<size_t>(threads));
        auto one_thread = [&](int64_t t) { macs[static_cast<size_t>(t)] = table.peak_s8_macs(iterations); };
        const double seconds = time_once([&] { nllb::kernels::parallel_for(threads, one_thread); });
        int64_t total = 0;
        for (int64_t m : macs) total += m;
        best = std::max(best, static_cast<double>(total) / seconds);
    }
    return best;
}

// Peak resident set of this process so far (VmHWM; on Windows the peak
// working set), in bytes.
int64_t peak_resident_bytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<int64_t>(counters.PeakWorkingSetSize);
#else
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
#endif
}

// Lowers the peak resident set (VmHWM) to what is resident now, so that a
// buffer already freed no longer counts; Linux does it when 5 is written to
// /proc/self/clear_refs. False where that is not possible.
bool reset_peak_resident() {
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5" << std::flush;
    return static_cast<bool>(clear_refs);
}

int32_t language_id(const nllb::Vocabulary& vocabulary, std::string_view code, int32_t fallback) {
    const int32_t id = vocabulary.find(code);
    return id >= 0 ? id : fallback;
}

// A fixed source of source_length ids: language code, pieces, end token. The
// pieces differ per sentence so that a batch is not one sentence repeated.
std::vector<int32_t> fixed_source(int32_t language, int32_t end_id, int64_t vocab_size, int sentence) {
    std::vector<int32_t> source = {language};
    const int64_t pieces = std::max<int64_t>(vocab_size / 2 - 4, 1);
    for (int i = 0; static_cast<int>(source.size()) + 1 < source_length; ++i)
        source.push_back(static_cast<int32_t>(4 + (1009 * (i + 1) + 7919 * sentence) % pieces));
    source.push_back(end_id);
    return source;
}

std::string number(double value) {
    std::ostringstream out;
    out.precision(6);
    out << value;
    return out.str();
}

struct CaseResult {
    std::string name;
    int batch = 1;
    int beam = 1;
    double seconds = 0.0;
    double decoder_seconds = 0.0;  // the decoder's steps alone
};

// The decoder alone on a case's rows (batch x beam, each beam's rows on its
// sentence): decoding_steps steps from a fresh state, with the encoder output
// and the state's set-up outside the timed part and no search between steps
// (the tokens fed are fixed, the rows never reordered). The median of
// repetitions runs after a warm-up, in seconds for all the steps.
double decoder_only_seconds(const nllb::TransformerWeights& weights,
                            const std::vector<std::vector<int32_t>>& sources, int beam,
                            int32_t start_id, int32_t first_id) {
    const nllb::EncodedBatch encoded = nllb::encode(weights, sources);
    const nllb::Decoder decoder(weights);
    std::vector<int64_t> row_sentences;
    for (int64_t b = 0; b < encoded.sentences(); ++b)
        for (int k = 0; k < beam; ++k) row_sentences.push_back(b);
    const auto rows = static_cast<int64_t>(row_sentences.size());
    std::vector<float> logits(static_cast<size_t>(rows * weights.config.vocab_size));
    // Token ids of the later steps: any in-vocabulary ids do.
    const int64_t pieces = std::max<int64_t>(weights.config.vocab_size / 2 - 4, 1);
    std::vector<std::vector<int32_t>> tokens(decoding_steps);
    for (int s = 0; s < decoding_steps; ++s)
        for (int64_t r = 0; r < rows; ++r)
            tokens[static_cast<size_t>(s)].push_back(
                s == 0 ? start_id
                       : s == 1 ? first_id : static_cast<int32_t>(4 + (7 * s + 131 * r) % pieces));
    std::vector<double> times;
    for (int i = 0; i <= repetitions; ++i) {
        nllb::DecoderState state = decoder.start(encoded, row_sentences, {rows, decoding_steps});
        const double seconds = time_once([&] {
            for (int s = 0; s < decoding_steps; ++s)
                decoder.step(state, tokens[static_cast<size_t>(s)], logits.data());
        });
        if (i > 0) times.push_back(seconds);  // the first run warms up
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int run_benchmark(const Arguments& arguments) {
    // The kernels called from this thread use this many threads (0 = all
    // cores, the library's default); the bandwidth test uses as many.
    const nllb::kernels::ScopedThreadCount thread_limit(arguments.threads);
    const int threads = nllb::kernels::call_threads();

    // The bandwidth is read before everything timed and again after it, and
    // the best run kept: on a shared machine one run alone may fall on a busy
    // moment and make the bound look twice as slow. The first run's buffer is
    // freed again and must not count in the peak resident set.
    const int64_t bandwidth_bytes = arguments.bandwidth_mib * 1024 * 1024;
    const double bandwidth_before = nllb::tools::read_bandwidth(bandwidth_bytes, threads);
    if (!reset_peak_resident())
        std::cerr << "nllb-bench: cannot reset the peak resident set: peak_rss_mb includes the "
                     "bandwidth buffer\n";

    // The first load shows the page cache as it is (drop it before the run for
    // a cold figure); three more loads give the warm median.
    std::unique_ptr<nllb::Model> model;
    const double first_load = time_once([&] { model = nllb::Model::load(arguments.model_dir); });
    std::vector<double> loads;
    for (int i = 0; i < repetitions; ++i) {
        model.reset();
        loads.push_back(time_once([&] { model = nllb::Model::load(arguments.model_dir); }));
    }
    std::sort(loads.begin(), loads.end());

    const nllb::TransformerWeights& weights = model->weights();
    const nllb::Vocabulary& vocabulary = model->vocabulary();
    const int64_t vocab_size = weights.config.vocab_size;
    const int32_t end_id = model->eos_id();
    const int32_t source_language = language_id(vocabulary, "eng_Latn", static_cast<int32_t>(vocab_size - 4));
    const int32_t target_language = language_id(vocabulary, "fra_Latn", static_cast<int32_t>(vocab_size - 5));

    std::vector<std::vector<int32_t>> sources;
    for (int b = 0; b < 32; ++b) sources.push_back(fixed_source(source_language, end_id, vocab_size, b));
    const std::vector<std::vector<int32_t>> one_source = {sources[0]};

    const double encode_seconds = median_seconds([&] { nllb::encode(weights, one_source); });

    std::vector<CaseResult> cases;
    // controls: a repetition penalty of 1.2 and no repeated 3-grams, the
    // controls that read each hypothesis's tokens at every step. aligned: the
    // word alignment followed at every step.
    enum class Variant { plain, controls, aligned };
    const auto run_case = [&](const std::string& name, int batch, int beam, Variant variant = Variant::plain) {
        const auto& only = arguments.only_cases;
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) return;
        const std::vector<std::vector<int32_t>> batch_sources(sources.begin(), sources.begin() + batch);
        const std::vector<std::vector<int32_t>> prefixes(static_cast<size_t>(batch), {target_language});
        nllb::SearchOptions options;
        options.beam_size = beam;
        options.min_decoding_length = decoding_steps;
        options.max_decoding_length = decoding_steps;
        if (variant == Variant::controls) {
            options.repetition_penalty = 1.2f;
            options.no_repeat_ngram_size = 3;
        }
        options.return_alignment = variant == Variant::aligned;
        const double seconds = median_seconds([&] {
            const auto results = nllb::translate_batch(*model, batch_sources, prefixes, options);
            for (const auto& result : results)
                if (result.at(0).ids.size() != static_cast<size_t>(decoding_steps))
                    throw nllb::Error("a case did not decode the expected number of steps");
        });
        cases.push_back({name, batch, beam, seconds, 0.0});
    };
    // Each case's variants right after the case itself, so that they see the
    // same state of the machine.
    run_case("batch1_greedy", 1, 1);
    run_case("batch1_greedy_controls", 1, 1, Variant::controls);
    run_case("batch1_greedy_aligned", 1, 1, Variant::aligned);
    run_case("batch1_beam4", 1, 4);
    run_case("batch1_beam4_controls", 1, 4, Variant::controls);
    run_case("batch1_beam4_aligned", 1, 4, Variant::aligned);
    run_case("batch8_beam4", 8, 4);
    run_case("batch32_beam4", 32, 4);

    // Read before the second bandwidth run, whose buffer is not part of translating.
    const int64_t peak_rss = peak_resident_bytes();
    // After the peak is read: these runs hold a second set of logits and
    // caches that translating never needs.
    // The decoder does not see the decoding controls: a case with them shares
    // the figure of the case of the same shape run before it.
    for (size_t i = 0; i < cases.size(); ++i) {
        CaseResult& result = cases[i];
        const auto same_shape = std::find_if(cases.begin(), cases.begin() + static_cast<std::ptrdiff_t>(i),
                                             [&](const CaseResult& earlier) {
                                                 return earlier.batch == result.batch && earlier.beam == result.beam;
                                             });
        if (same_shape != cases.begin() + static_cast<std::ptrdiff_t>(i)) {
            result.decoder_seconds = same_shape->decoder_seconds;
            continue;
        }
        const std::vector<std::vector<int32_t>> batch_sources(sources.begin(),
                                                              sources.begin() + result.batch);
        result.decoder_seconds = decoder_only_seconds(weights, batch_sources, result.beam,
                                                      model->decoder_start_id(), target_language);
    }
    const double bandwidth_after = nllb::tools::read_bandwidth(bandwidth_bytes, threads);
    const double bandwidth = std::max(bandwidth_before, bandwidth_after);
    const bool bandwidth_disagreement = std::min(bandwidth_before, bandwidth_after) <
                                        (1.0 - bandwidth_disagreement_share) * bandwidth;
    const int64_t bytes_per_step = decoder_bytes_per_step(weights);
    const double peak_macs = peak_s8_macs_per_second(threads);
    const int64_t macs_per_row = decoder_macs_per_row(weights);

    std::ostringstream json;
    json << "{\n";
    json << "  \"kernels\": \"" << nllb::kernels::active().name << "\",\n";
    json << "  \"threads\": " << threads << ",\n";
    json << "  \"compute_type\": \""
         << (weights.config.compute_type == nllb::ComputeType::int8 ? "int8" : "float32") << "\",\n";
    json << "  \"load_seconds\": " << number(first_load) << ",\n";
    json << "  \"load_seconds_repeated\": " << number(loads[loads.size() / 2]) << ",\n";
    json << "  \"encode_seconds\": " << number(encode_seconds) << ",\n";
    json << "  \"decoding_steps\": " << decoding_steps << ",\n";
    const double bound_ms = static_cast<double>(bytes_per_step) / bandwidth * 1000.0;
    json << "  \"compute_peak_gmac_per_s\": " << number(peak_macs / 1e9) << ",\n";
    json << "  \"macs_per_row_per_step\": " << macs_per_row << ",\n";
    for (const CaseResult& result : cases) {
        const double ms_per_step = result.seconds * 1000.0 / decoding_steps;
        const double decoder_ms_per_step = result.decoder_seconds * 1000.0 / decoding_steps;
        const auto rows = static_cast<double>(result.batch * result.beam);
        const double compute_bound_ms = rows * static_cast<double>(macs_per_row) / peak_macs * 1000.0;
        json << "  \"" << result.name << "\": {\"seconds\": " << number(result.seconds)
             << ", \"ms_per_step\": " << number(ms_per_step)
             << ", \"ms_per_step_over_bound\": " << number(ms_per_step / bound_ms)
             << ", \"compute_bound_ms_per_step\": " << number(compute_bound_ms)
             << ", \"ms_per_step_over_compute_bound\": " << number(ms_per_step / compute_bound_ms)
             << ", \"decoder_only_ms_per_step\": " << number(decoder_ms_per_step)
             << ", \"decoder_only_over_bound\": " << number(decoder_ms_per_step / bound_ms)
             << ", \"decoder_only_over_compute_bound\": " << number(decoder_ms_per_step / compute_bound_ms)
             << "},\n";
    }
    json << "  \"bandwidth_gb_per_s\": " << number(bandwidth / 1e9) << ",\n";
    json << "  \"bandwidth_runs_gb_per_s\": [" << number(bandwidth_before / 1e9) << ", "
         << number(bandwidth_after / 1e9) << "],\n";
    json << "  \"bandwidth_disagreement\": " << (bandwidth_disagreement ? "true" : "false")
         << ",\n";
    json << "  \"bytes_per_step\": " << bytes_per_step << ",\n";
    json << "  \"bound_ms_per_step\": " << number(bound_ms) << ",\n";
    json << "  \"peak_rss_mb\": " << number(static_cast<double>(peak_rss) / 1e6) << "\n";
    json << "}\n";
    std::cout << json.str();
    return EXIT_SUCCESS;
}

int make_model(const Arguments& arguments) {
    nllb::RandomModelShape shape = arguments.small ? nllb::RandomModelShape{} : nllb::nllb_600m_shape();
    const auto start = std::chrono::steady_clock::now();
    nllb::write_random_model(arguments.make_model_dir, shape, arguments.int8);
    std::cerr << "nllb-bench: wrote " << arguments.make_model_dir << " in " << number(seconds_since(start))
              << " s\n";
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto arguments = parse(std::vector<std::string>(argv + 1, argv + argc));
        if (!arguments)
            return nllb::tools::answer_request(arguments.request, "nllb-bench", usage_text());
        return arguments->make_model_dir.empty() ? run_benchmark(*arguments) : make_model(*arguments);
    } catch (const UsageError& error) {
        return nllb::tools::report_usage_error("nllb-bench", error);
    } catch (const std::exception& error) {
        std::cerr << "nllb-bench: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
