#!/usr/bin/env bash
# Cross-builds the library, nllb-translate and the tests for 64-bit Windows
# into build-windows/bin/ (nllb.dll, *.exe), with Debian's MinGW-w64 compiler.
# SentencePiece is built once per version from Debian's source package of the
# version the Linux build uses (its bundled protobuf-lite included) and kept in
#     ${XDG_CACHE_HOME:-$HOME/.cache}/nllb-windows/sentencepiece-VERSION
# Installs what is missing: the compiler, Wine (the tests run under it) and a
# deb-src entry for the archive the machine already uses.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir="${NLLB_WINDOWS_BUILD_DIR:-$source_dir/build-windows}"
jobs="${NLLB_JOBS:-$(nproc)}"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-x86-64-posix wine64 wine dpkg-dev patch cmake pkg-config libsentencepiece-dev libgtest-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The same SentencePiece as Linux: Debian's source of the installed version.
spm_version="$(dpkg-query -W -f='${source:Version}' libsentencepiece-dev)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/nllb-windows"
spm_prefix="$cache/sentencepiece-$spm_version"
toolchain="$source_dir/cmake/mingw-w64-x86_64.cmake"

# Adds deb-src entries mirroring the machine's deb entries, so that apt-get
# source takes the source from the archive the binaries came from.
ensure_deb_src() {
  if apt-get source --print-uris -q "sentencepiece=$spm_version" >/dev/null 2>&1; then return; fi
  local list=/etc/apt/sources.list.d/nllb-deb-src
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list.sources" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list | $sudo tee "$list.list" >/dev/null
  fi
  $sudo apt-get update -q
}

build_sentencepiece() {
  local work
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' RETURN
  ensure_deb_src
  (cd "$work" && apt-get source -q "sentencepiece=$spm_version")
  local src
  src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sentencepiece-*' | head -n 1)"
  # Static, with the protobuf-lite the source carries; no tcmalloc, which has
  # no Windows build here. Debian's packaging drops the static library (its
  # patch disable-static-library.patch), which is exactly what nllb.dll needs.
  (cd "$src" && patch -R -p1 -s <debian/patches/disable-static-library.patch)
  cmake -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DSPM_ENABLE_SHARED=OFF -DSPM_ENABLE_TCMALLOC=OFF -DSPM_USE_BUILTIN_PROTOBUF=ON -DSPM_BUILD_TEST=OFF
  cmake --build "$work/build" -j"$jobs" --target sentencepiece-static
  # The library, its one public header and a pkg-config file are all the
  # build needs; the command-line trainers are not built.
  local prefix="$work/prefix"
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  cp "$(find "$work/build" -name libsentencepiece.a | head -n 1)" "$prefix/lib/"
  cp "$src/src/sentencepiece_processor.h" "$prefix/include/"
  # Its licence and those of the code it carries, for the Windows package.
  mkdir -p "$prefix/share/licenses/sentencepiece"
  cp "$src/LICENSE" "$prefix/share/licenses/sentencepiece/LICENSE"
  for part in "$src"/third_party/*/; do
    for licence in "$part"LICENSE* "$part"COPYING*; do
      if [ -f "$licence" ]; then
        cp "$licence" "$prefix/share/licenses/sentencepiece/$(basename "$part")-$(basename "$licence")"
      fi
    done
  done
  cat >"$prefix/lib/pkgconfig/sentencepiece.pc" <<PC
prefix=$spm_prefix
Name: sentencepiece
Description: SentencePiece $spm_version for Windows, static, with its protobuf-lite
Version: ${spm_version%%-*}
Libs: -L\${prefix}/lib -lsentencepiece
Cflags: -I\${prefix}/include
PC
  mkdir -p "$cache"
  rm -rf "$spm_prefix"
  mv "$prefix" "$spm_prefix"
}

[ -f "$spm_prefix/share/licenses/sentencepiece/LICENSE" ] || build_sentencepiece

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DNLLB_WINDOWS_PREFIX="$spm_prefix" "$@"
cmake --build "$build_dir" -j"$jobs"
