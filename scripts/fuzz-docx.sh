#!/usr/bin/env bash
# Fuzzes the .docx reader and writer (the zip package's checks, libzip,
# pugixml and the paragraph reader) with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#   scripts/fuzz-docx.sh [SECONDS]    (default 60)
# Seeds the corpus with the Word documents of the tests and their
# word/document.xml; see fuzz-common.sh for what counts as a finding.
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build fuzz_docx_document

corpus="$build/fuzz-corpus-docx"
mkdir -p "$corpus"
for docx in "$root"/tests/data/documents/*.docx; do
  cp "$docx" "$corpus/"
  python3 -c "import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('word/document.xml'))" \
    "$docx" > "$corpus/$(basename "$docx" .docx)-document.xml"
done
fuzz_run fuzz_docx_document "$corpus" "$seconds"
