#!/usr/bin/env bash
# Fuzzes the .pptx reader and writer (the zip package's checks, libzip,
# pugixml, the paragraph reader and the slide order) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz-pptx.sh [SECONDS]    (default 60)
# Seeds the corpus with the presentations of the tests, their slides and
# their relationships; see fuzz-common.sh for what counts as a finding.
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build fuzz_pptx_document

corpus="$build/fuzz-corpus-pptx"
mkdir -p "$corpus"
for pptx in "$root"/tests/data/documents/*.pptx; do
  cp "$pptx" "$corpus/"
  python3 - "$pptx" "$corpus/$(basename "$pptx" .pptx)" <<'PYTHON'
import sys, zipfile
package = zipfile.ZipFile(sys.argv[1])
for name in package.namelist():
    if name.startswith(("ppt/slides/slide", "ppt/notesSlides/notesSlide")) or name == "ppt/_rels/presentation.xml.rels":
        with open(sys.argv[2] + "-" + name.replace("/", "-"), "wb") as out:
            out.write(package.read(name))
PYTHON
done
fuzz_run fuzz_pptx_document "$corpus" "$seconds"
