#!/usr/bin/env bash
# Fuzzes the server's HTML document (the nesting scan, the parser and the
# writer) with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz-html.sh [SECONDS]    (default 60)
# Seeds the corpus with markup that once took the server down and with the
# HTML of the server's tests; see fuzz-common.sh for what counts as a finding.
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build fuzz_html_document

corpus="$build/fuzz-corpus-html"
mkdir -p "$corpus"
cp "$root"/tests/data/html/*.html "$corpus/"
fuzz_run fuzz_html_document "$corpus" "$seconds"
