#!/usr/bin/env bash
# Fuzzes the OpenDocument reader and writer (the zip package's checks,
# libzip, pugixml and the paragraph reader) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz-odf.sh [SECONDS]    (default 60)
# Seeds the corpus with the .odt and .odp files of the tests and their
# content.xml and styles.xml; see fuzz-common.sh for what counts as a finding.
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build fuzz_odf_document

corpus="$build/fuzz-corpus-odf"
mkdir -p "$corpus"
for document in "$root"/tests/data/documents/*.odt "$root"/tests/data/documents/*.odp; do
  name="$(basename "$document")"
  cp "$document" "$corpus/"
  for part in content.xml styles.xml; do
    python3 -c "import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))" \
      "$document" "$part" > "$corpus/$name-$part"
  done
done
fuzz_run fuzz_odf_document "$corpus" "$seconds"
