#!/usr/bin/env bash
# Fuzzes the model reader (model.bin, config.json, vocabulary JSON) with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz-model-reader.sh [SECONDS]      (default 60)
# Builds into build-fuzz/ with clang, seeds the corpus from the test model
# directories and fails when the fuzzer reports anything (crash, sanitizer
# report, leak, allocation above 1 GiB, memory above 2 GiB). Reproducers land
# in build-fuzz/fuzz-findings/.
set -euo pipefail
seconds="${1:-60}"
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-fuzz"
fixture="$root/tests/data/tiny-nllb"

sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DNLLB_FUZZ=ON -DNLLB_BUILD_APP=OFF -DNLLB_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j2 --target fuzz_model_reader

corpus="$build/fuzz-corpus"
findings="$build/fuzz-findings"
mkdir -p "$corpus" "$findings"
for model in model-f32 model-int8 model-int8-txtvocab; do
  for file in model.bin config.json shared_vocabulary.json shared_vocabulary.txt; do
    [ -f "$fixture/$model/$file" ] && cp "$fixture/$model/$file" "$corpus/$model-$file"
  done
done
# Short prefixes mutate faster than the whole files and reach the header paths.
head -c 4096 "$fixture/model-int8/model.bin" >"$corpus/model-int8-prefix.bin"
head -c 300 "$fixture/model-f32/model.bin" >"$corpus/model-f32-header.bin"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
"$build/bin/fuzz_model_reader" "$corpus" \
  -max_total_time="$seconds" -max_len=1048576 \
  -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20 \
  -artifact_prefix="$findings/" -print_final_stats=1
echo "fuzz-model-reader: no findings in ${seconds}s"
