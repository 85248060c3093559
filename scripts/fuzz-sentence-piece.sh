#!/usr/bin/env bash
# Fuzzes the loading of SentencePiece model files and the tokenizer over them
# with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz-sentence-piece.sh [SECONDS]    (default 60)
# Seeds the corpus from the test SentencePiece models; see fuzz-common.sh for
# what counts as a finding and where reproducers land.
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build fuzz_sentence_piece

corpus="$build/fuzz-corpus-sentence-piece"
mkdir -p "$corpus"
cp "$fixture/spm.model" "$corpus/tiny-nllb-spm.model"
# Small models mutate much faster than the full one and still carry a
# normalization table, which the library trusts most.
cp "$root"/tests/data/sentence-piece/*.model "$corpus/"

fuzz_run fuzz_sentence_piece "$corpus" "$seconds"
