#!/usr/bin/env bash
# Installs what is missing, builds, runs every test headless, then fuzzes the
# model reader, the SentencePiece model loading and the server's HTML briefly under
# AddressSanitizer (NLLB_FUZZ_SECONDS in all, default 60, shared equally;
# 0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)"

fuzz_seconds="${NLLB_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" -gt 0 ]; then
  scripts/fuzz-model-reader.sh $(( (fuzz_seconds + 2) / 3 ))
  scripts/fuzz-sentence-piece.sh $(( fuzz_seconds / 3 > 0 ? fuzz_seconds / 3 : 1 ))
  scripts/fuzz-html.sh $(( fuzz_seconds / 3 > 0 ? fuzz_seconds / 3 : 1 ))
fi
