#!/usr/bin/env bash
# Fuzzes the model reader (model.bin, config.json, vocabulary JSON) with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz-model-reader.sh [SECONDS]      (default 60)
# Seeds the corpus from the test model directories; see fuzz-common.sh for
# what counts as a finding and where reproducers land.
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build fuzz_model_reader

corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
for model in model-f32 model-int8 model-int8-txtvocab; do
  for file in model.bin config.json shared_vocabulary.json shared_vocabulary.txt; do
    [ -f "$fixture/$model/$file" ] && cp "$fixture/$model/$file" "$corpus/$model-$file"
  done
done
# Short prefixes mutate faster than the whole files and reach the header paths.
head -c 4096 "$fixture/model-int8/model.bin" >"$corpus/model-int8-prefix.bin"
head -c 300 "$fixture/model-f32/model.bin" >"$corpus/model-f32-header.bin"

fuzz_run fuzz_model_reader "$corpus" "$seconds"
