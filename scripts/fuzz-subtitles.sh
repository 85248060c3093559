#!/usr/bin/env bash
# Fuzzes the subtitle reader and writer (.srt and .vtt: blocks, timings, cue
# tags) with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz-subtitles.sh [SECONDS]    (default 60)
# Seeds the corpus with a cue of every kind the reader knows; see
# fuzz-common.sh for what counts as a finding.
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build fuzz_subtitles

corpus="$build/fuzz-corpus-subtitles"
mkdir -p "$corpus"
printf '\xEF\xBB\xBF1\r\n00:00:01,000 --> 00:00:02,000 X1:1\r\n{\\an8}<i>Hello</i> <b>x</b>\r\n<font color="red">two</font>\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n<ruby>a<rt>b</rt></ruby> <u>u</u>\r\n' \
  > "$corpus/seed.srt"
printf 'WEBVTT\n\nREGION\nid:r\n\nSTYLE\n::cue { color: red }\n\nNOTE x\n\nid\n00:01.000 --> 00:02.000 line:0\n<v Bob>Tom &amp; <c.y>Jerry</c>\n<00:01.500>late &lt;3\n' \
  > "$corpus/seed.vtt"
fuzz_run fuzz_subtitles "$corpus" "$seconds"
