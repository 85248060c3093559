#!/usr/bin/env bash
# Fuzzes the Markdown reader and writer (md4c, the placing of delimiters
# between its texts, the writing back) with libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer.
#   scripts/fuzz-markdown.sh [SECONDS]    (default 60)
# Seeds the corpus with the Markdown fixture and a block of every kind the
# reader knows; see fuzz-common.sh for what counts as a finding.
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build fuzz_markdown_document

corpus="$build/fuzz-corpus-markdown"
mkdir -p "$corpus"
cp "$root"/tests/data/documents/*.md "$corpus/"
printf '# H *e* `c`\n\nA **b** _i_ ~~d~~ [l](u "t") ![a](i.png) <b>h</b> <http://x.y> [r][r] &amp; \\* x  \ny\n\n> - q\n>   - n\n\n| a | b |\n|---|---|\n| `x` | [![b](c)](d) |\n\n<div>\nhtml <i>x</i>\n</div>\n\n[r]: /r\n' \
  > "$corpus/seed.md"
fuzz_run fuzz_markdown_document "$corpus" "$seconds"
