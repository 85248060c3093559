// nllb-kernel-bench: times the int8 and float32 GEMM kernels on the shapes of a
// full-size NLLB-200 600M decoder and prints milliseconds per call and weight
// bytes read per second, next to this machine's streaming read bandwidth.
//   nllb-kernel-bench [--table NAME] [--threads N] [--repeat R] [--only TEXT]
// --only times just the shapes whose name holds TEXT ("4 x", "[1024 x 4096]").
// Weights are spread over more memory than the caches hold, so every call
// reads its matrix from memory as a decoder step does.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arguments/option_table.h"
#include "arguments/program_messages.h"
#include "kernels/kernels.h"
#include "kernels/thread_pool.h"
#include "read_bandwidth.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time during a run cannot
// distort a measurement.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy because sorting would otherwise reorder the caller's samples. An even count
// gives the upper of the two middle values: 20 samples give sorted index 10, the eleventh
// smallest. The list must not be empty, which holds because both run functions keep at least one
// sample.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One product to time: m input rows of k values against a weight matrix of n rows and k columns,
// giving m x n outputs. The name is what --only is matched against, so it has to spell out the
// same numbers as m, k and n.
struct Shape {
    const char* name;
    int64_t m, k, n;
    bool float32_too = false;  // also timed with float32 weights
};

// An int8 weight is one byte, so n * k is the bytes of one matrix, counted once per call however
// many input rows share it. For example, 4096 x 1024 weights in 0.1 ms are 4194304 bytes, about
// 41.9 GB/s. The GMAC figure multiplies by m as well, so it is the one that grows when more rows
// are computed in the same time.
void print_int8(const char* kind, const Shape& s, double t, double bandwidth) {
    const double gb_per_s = static_cast<double>(s.n * s.k) / t / 1e9;
    std::printf("  %s %-28s %9.3f ms  %6.1f GB/s  (%3.0f%% of read bandwidth)  %7.1f GMAC/s\n", kind, s.name,
                t * 1e3, gb_per_s, 100.0 * gb_per_s / bandwidth, static_cast<double>(s.m * s.n * s.k) / t / 1e9);
}

void run_int8(const Shape& s, int repeat, double bandwidth) {
    // Enough copies of the weights to exceed the last-level cache.
    const int64_t matrix = s.n * s.k;
    // Fills 256 MiB: a 1024 x 1024 matrix gets 256 copies, the 256206 x 1024 one gets 1. The lower
    // bound of 1 keeps a matrix larger than that from getting no copy, which would also make r %
    // copies divide by zero.
    const int64_t copies = std::max<int64_t>(1, (int64_t{256} << 20) / matrix);
    // The extra byte makes room for starting the first matrix at data() + 1.
    std::vector<int8_t> weights(static_cast<size_t>(matrix * copies + 1));
    // A fixed seed gives the same weights and inputs on every run, so results of different runs
    // can be compared.
    std::mt19937 generator(7);
    for (auto& v : weights) v = static_cast<int8_t>(generator());
    std::vector<int32_t> row_sums(static_cast<size_t>(s.n * copies));
    // All copies are summed as one tall matrix of n * copies rows, so the sums of copy c begin at
    // c * n. The timed loop relies on this layout.
    nllb::kernels::row_sums_s8(weights.data() + 1, s.n * copies, s.k, row_sums.data());
    std::vector<float> w_scale(static_cast<size_t>(s.n), 100.0f), bias(static_cast<size_t>(s.n), 0.5f);
    std::vector<float> x(static_cast<size_t>(s.m * s.k));
    for (auto& v : x) v = std::uniform_real_distribution<float>(-1, 1)(generator);
    std::vector<int8_t> q(x.size());
    std::vector<float> inverse(static_cast<size_t>(s.m)), y(static_cast<size_t>(s.m * s.n));
    std::vector<double> times;
    // The call with r == 0 runs but is not recorded, so first-use costs stay out of the samples
    // and exactly `repeat` of them remain. Each call moves on to the next copy of the weights and
    // wraps round after the last.
    for (int r = 0; r < repeat + 1; ++r) {
        // +1 byte: the weights are deliberately not aligned, as in a mapped file.
        const int8_t* w = weights.data() + 1 + (r % copies) * matrix;
        const int32_t* sums = row_sums.data() + (r % copies) * s.n;
        const auto start = Clock::now();
        // Quantizing the input is inside the timed span, here and in the packed loop, so the two
        // printed lines cover the same work.
        nllb::kernels::quantize_rows_s8(x.data(), s.m, s.k, true, q.data(), inverse.data());
        nllb::kernels::gemm_s8(q.data(), inverse.data(), s.m, s.k, w, w_scale.data(), sums, s.n, bias.data(),
                               y.data());
        if (r > 0) times.push_back(seconds_since(start));
    }
    print_int8("int8   ", s, median(times), bandwidth);

    // The same shape over the weights as the table repacks them at load.
    const nllb::kernels::KernelTable& table = nllb::kernels::active();
    // A table without a packing function, or one that reports zero packed bytes for this shape,
    // gets only the plain int8 line.
    const int64_t packed_matrix = table.pack_s8 ? table.packed_s8_bytes(s.n, s.k) : 0;
    if (packed_matrix == 0) return;
    // 64-byte aligned, as the loader places packed weights.
    std::vector<uint8_t> packed_storage(static_cast<size_t>(packed_matrix * copies + 63));
    // Rounds the address up to the next multiple of 64: a remainder of 16 moves it 48 bytes on.
    // The outer % 64 turns the 64 that an already aligned address would give into 0. The 63 spare
    // bytes of the storage cover the largest possible move.
    uint8_t* packed = packed_storage.data() + (64 - reinterpret_cast<uintptr_t>(packed_storage.data()) % 64) % 64;
    // Packing happens before the clock starts. The row sums are handed over here and not to the
    // packed kernel call, so each copy must be given the sums of its own rows.
    for (int64_t c = 0; c < copies; ++c)
        table.pack_s8(weights.data() + 1 + c * matrix, s.n, s.k, packed + c * packed_matrix,
                      row_sums.data() + c * s.n);
    // Without this the packed median would include the samples of the unpacked loop.
    times.clear();
    for (int r = 0; r < repeat + 1; ++r) {
        const auto start = Clock::now();
        nllb::kernels::quantize_rows_s8(x.data(), s.m, s.k, true, q.data(), inverse.data());
        table.gemm_s8_packed(q.data(), inverse.data(), s.m, s.k, packed + (r % copies) * packed_matrix,
                             w_scale.data(), s.n, bias.data(), nllb::kernels::Epilogue::none, y.data());
        if (r > 0) times.push_back(seconds_since(start));
    }
    print_int8("packed ", s, median(times), bandwidth);
}

// Works as the int8 run does, with one untimed first call and rotating copies, but has no packed
// variant.
void run_f32(const Shape& s, int repeat, double bandwidth) {
    const int64_t matrix = s.n * s.k;
    // Counts weights, not bytes: 64 Mi floats of 4 bytes are the same 256 MiB as in the int8 run.
    // A 4096 x 1024 matrix gets 16 copies.
    const int64_t copies = std::max<int64_t>(1, (int64_t{64} << 20) / matrix);
    std::vector<float> weights(static_cast<size_t>(matrix * copies));
    std::mt19937 generator(9);
    for (auto& v : weights) v = std::uniform_real_distribution<float>(-1, 1)(generator);
    std::vector<float> x(static_cast<size_t>(s.m * s.k), 0.25f), y(static_cast<size_t>(s.m * s.n));
    std::vector<double> times;
    for (int r = 0; r < repeat + 1; ++r) {
        const float* w = weights.data() + (r % copies) * matrix;
        const auto start = Clock::now();
        nllb::kernels::gemm_f32(x.data(), s.m, s.k, w, s.n, nullptr, y.data());
        if (r > 0) times.push_back(seconds_since(start));
    }
    const double t = median(times);
    const double gb_per_s = static_cast<double>(matrix * 4) / t / 1e9;
    // Each weight costs one multiplication and one addition per input row, hence the factor 2 that
    // the GMAC figure of the int8 lines lacks.
    std::printf("  float32 %-28s %9.3f ms  %6.1f GB/s  (%3.0f%% of read bandwidth)  %7.1f GFLOP/s\n", s.name,
                t * 1e3, gb_per_s, 100.0 * gb_per_s / bandwidth,
                2.0 * static_cast<double>(s.m * s.n * s.k) / t / 1e9);
}

struct Arguments {
    std::string table;  // empty: the table the library picks
    std::string only;   // empty: every shape
    int threads = 0;
    int repeat = 20;
};

// Parsing writes straight into the fields of `into`, so its initial values are the defaults. The
// same table serves parsing and the help text, which keeps the two in step.
nllb::tools::OptionTable option_table(Arguments& into) {
    using namespace nllb::tools;
    return OptionTable({
        text_option("--table", "NAME",
                    "kernel table to time, such as avx2 (default: the\n"
                    "library's choice for this CPU)",
                    into.table),
        whole_number_option("--threads", "N", "kernel threads (default 0: every core)", 0,
                            into.threads),
        whole_number_option("--repeat", "R", "timed calls per shape (default 20)", 1, into.repeat),
        text_option("--only", "TEXT", "time only the shapes whose name holds TEXT", into.only),
    });
}

std::string usage_text() {
    // Only gives the option table fields to refer to; nothing is parsed into it.
    Arguments unused;
    return "usage: nllb-kernel-bench [--table NAME] [--threads N] [--repeat R] [--only TEXT]\n"
           "\n" +
           option_table(unused).help_lines();
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    try {
        const nllb::tools::Request request =
            option_table(arguments).parse(std::vector<std::string>(argv + 1, argv + argc));
        if (request != nllb::tools::Request::run)
            return nllb::tools::answer_request(request, "nllb-kernel-bench", usage_text());
    } catch (const nllb::tools::UsageError& error) {
        return nllb::tools::report_usage_error("nllb-kernel-bench", error);
    }
    const std::string& table = arguments.table;
    const std::string& only = arguments.only;
    const int threads = arguments.threads, repeat = arguments.repeat;
    // The table has to be chosen before the first use of active(), which both the heading and the
    // packed timing read. An empty name leaves the library's choice in place.
    if (!table.empty() && !nllb::kernels::select(table)) {
        std::fprintf(stderr, "kernel table %s is unknown or not supported by this CPU\n", table.c_str());
        return 2;
    }
    const Shape shapes[] = {
        {"1 x 1024 . [256206 x 1024]", 1, 1024, 256206, true},
        {"4 x 1024 . [256206 x 1024]", 4, 1024, 256206},
        {"32 x 1024 . [256206 x 1024]", 32, 1024, 256206},
        {"128 x 1024 . [256206 x 1024]", 128, 1024, 256206},
        {"1 x 1024 . [4096 x 1024]", 1, 1024, 4096},
        {"1 x 1024 . [1024 x 1024]", 1, 1024, 1024},
        {"1 x 1024 . [3072 x 1024]", 1, 1024, 3072},
        {"4 x 1024 . [1024 x 1024]", 4, 1024, 1024},
        {"4 x 1024 . [3072 x 1024]", 4, 1024, 3072},
        {"32 x 1024 . [4096 x 1024]", 32, 1024, 4096, true},
        {"32 x 4096 . [1024 x 4096]", 32, 4096, 1024},
        {"32 x 1024 . [3072 x 1024]", 32, 1024, 3072},
        {"1 x 4096 . [1024 x 4096]", 1, 4096, 1024},
        {"4 x 1024 . [4096 x 1024]", 4, 1024, 4096},
        {"4 x 4096 . [1024 x 4096]", 4, 4096, 1024},
        {"512 x 1024 . [4096 x 1024]", 512, 1024, 4096, true},
    };
    // An empty TEXT is found at position 0 of every name, so without --only all shapes are wanted.
    const auto wanted = [&](const Shape& s) {
        return std::string(s.name).find(only) != std::string::npos;
    };
    // Checked before the bandwidth measurement, so a mistyped TEXT fails at once.
    if (std::none_of(std::begin(shapes), std::end(shapes), wanted)) {
        std::fprintf(stderr, "no shape's name holds \"%s\"\n", only.c_str());
        return 2;
    }
    // Must come before call_threads() is read, so that the bandwidth and the kernels are measured
    // with the same number of threads. It stays in force until main returns.
    nllb::kernels::ScopedThreadCount scope(threads);
    const double bandwidth =
        nllb::tools::read_bandwidth(int64_t{1} << 30, nllb::kernels::call_threads()) / 1e9;
    std::printf("table %s, %d threads, streaming read %.1f GB/s\n", nllb::kernels::active().name,
                nllb::kernels::call_threads(), bandwidth);
    for (const Shape& s : shapes)
        if (wanted(s)) run_int8(s, repeat, bandwidth);
    // Float32 calls read four times the bytes, so fewer are timed: 20 repeats become 6. Adding 1
    // keeps at least one sample when repeat is below 4.
    for (const Shape& s : shapes)
        if (s.float32_too && wanted(s)) run_f32(s, repeat / 4 + 1, bandwidth);
    return 0;
}
