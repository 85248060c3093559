#!/usr/bin/env bash
# Fuzzes the markup projection (tools/markup) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer: random blocks, translations
# and alignments, each projection checked against its guarantees.
#   scripts/fuzz-markup.sh [SECONDS]    (default 60)
# Seeds the corpus with the blocks of tests/data/markup; see fuzz-common.sh for
# what counts as a finding.
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build fuzz_markup_projection

corpus="$build/fuzz-corpus-markup"
mkdir -p "$corpus"
cp "$root"/tests/data/markup/*.bin "$corpus/"
fuzz_run fuzz_markup_projection "$corpus" "$seconds"
