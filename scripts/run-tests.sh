#!/usr/bin/env bash
# Installs what is missing, builds, runs every test headless, then fuzzes the
# model reader, the SentencePiece model loading, the server's HTML, the
# markup projection, the Word document reader and the subtitle reader briefly
# under AddressSanitizer (NLLB_FUZZ_SECONDS in all, default 60, shared
# equally; 0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)"

fuzz_seconds="${NLLB_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" -gt 0 ]; then
  share=$(( fuzz_seconds / 6 > 0 ? fuzz_seconds / 6 : 1 ))
  scripts/fuzz-model-reader.sh $(( fuzz_seconds - 5 * share > 0 ? fuzz_seconds - 5 * share : 1 ))
  scripts/fuzz-sentence-piece.sh "$share"
  scripts/fuzz-html.sh "$share"
  scripts/fuzz-markup.sh "$share"
  scripts/fuzz-docx.sh "$share"
  scripts/fuzz-subtitles.sh "$share"
fi
