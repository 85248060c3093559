# Shared by the fuzz scripts (sourced): builds libFuzzer targets into
# build-fuzz/ with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (the library itself instrumented too) and runs one for a time.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
fixture="$root/tests/data/tiny-nllb"

# fuzz_build TARGET
fuzz_build() {
  local sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cmake -S "$root" -B "$build" \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
    -DNLLB_FUZZ=ON -DNLLB_BUILD_APP=OFF -DNLLB_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" -j2 --target "$1"
}

# fuzz_run TARGET CORPUS SECONDS: fails when the fuzzer reports anything
# (crash, sanitizer report, leak, allocation above 1 GiB, memory above
# 2 GiB); reproducers land in build-fuzz/fuzz-findings/. The random seed is
# NLLB_FUZZ_SEED, by default 1, so that a run of the tests is repeatable;
# NLLB_FUZZ_SEED=0 lets libFuzzer pick one, for longer searches.
fuzz_run() {
  local findings="$build/fuzz-findings"
  mkdir -p "$findings"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
  "$build/bin/$1" "$2" \
    -seed="${NLLB_FUZZ_SEED:-1}" -max_total_time="$3" -max_len=1048576 \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20 \
    -artifact_prefix="$findings/" -print_final_stats=1
  echo "$1: no findings in ${3}s"
}
