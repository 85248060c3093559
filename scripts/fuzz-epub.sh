#!/usr/bin/env bash
# Fuzzes the .epub reader and writer (the zip package's checks, libzip, the
# container and package file through pugixml, the chapters through the XHTML
# path) with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz-epub.sh [SECONDS]    (default 60)
# Seeds the corpus with the book of the tests and its chapters and package
# file; see fuzz-common.sh for what counts as a finding.
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build fuzz_epub_document

corpus="$build/fuzz-corpus-epub"
mkdir -p "$corpus"
for epub in "$root"/tests/data/documents/*.epub; do
  cp "$epub" "$corpus/"
  python3 - "$epub" "$corpus/$(basename "$epub" .epub)" <<'PY'
import sys, zipfile
book = zipfile.ZipFile(sys.argv[1])
for name in book.namelist():
    if name.endswith((".xhtml", ".opf", ".ncx")):
        with open(sys.argv[2] + "-" + name.replace("/", "-"), "wb") as out:
            out.write(book.read(name))
PY
done
fuzz_run fuzz_epub_document "$corpus" "$seconds"
