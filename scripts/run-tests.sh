#!/usr/bin/env bash
# Installs what is missing, builds, runs every test headless, runs the Windows
# build's tests under Wine (scripts/test-windows.sh), then fuzzes the
# model reader, the SentencePiece model loading, the server's HTML, the
# markup projection and the document readers (Word, subtitles, OpenDocument,
# PowerPoint, EPUB, Markdown) briefly under AddressSanitizer
# (NLLB_FUZZ_SECONDS in all, default 60, shared equally; 0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The Windows lane: the same library, nllb-translate and tests cross-built
# and run under Wine (NLLB_WINDOWS_TESTS=0 leaves it out).
if [ "${NLLB_WINDOWS_TESTS:-1}" != 0 ]; then
  scripts/test-windows.sh
fi

fuzz_seconds="${NLLB_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" -gt 0 ]; then
  fuzzers=(model-reader sentence-piece html markup docx subtitles odf pptx epub markdown)
  count=${#fuzzers[@]}
  share=$(( fuzz_seconds / count > 0 ? fuzz_seconds / count : 1 ))
  # The model reader, the first, takes what the equal shares leave over.
  first=$(( fuzz_seconds - (count - 1) * share > 0 ? fuzz_seconds - (count - 1) * share : 1 ))
  for fuzzer in "${fuzzers[@]}"; do
    if [ "$fuzzer" = "${fuzzers[0]}" ]; then
      scripts/fuzz-"$fuzzer".sh "$first"
    else
      scripts/fuzz-"$fuzzer".sh "$share"
    fi
  done
fi
