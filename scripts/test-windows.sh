#!/usr/bin/env bash
# The Windows lane: cross-builds the library, nllb-translate and the tests
# (scripts/build-windows.sh) and runs the tests under Wine, headless. Compares
# nllb-translate.exe with the Linux build in build/, which must be built first
# (scripts/run-tests.sh does that). Prints how long the lane took.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

scripts/build-windows.sh -DNLLB_LINUX_BUILD_DIR="$PWD/build"

# A Wine prefix of the lane's own, made once and kept with the SentencePiece
# build; no Mono or Gecko prompt (console programs need neither), no debug
# chatter, and no display.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/nllb-windows"
export WINEPREFIX="${NLLB_WINEPREFIX:-$cache/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$WINEPREFIX"
wineboot_command="$(command -v wineboot || echo /usr/lib/wine/wineboot)"
[ -f "$WINEPREFIX/system.reg" ] || "$wineboot_command" --init >/dev/null 2>&1 || true

ctest --test-dir build-windows --output-on-failure -j"$(nproc)"
echo "Windows lane: $(( SECONDS - started )) s"
