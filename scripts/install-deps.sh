#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev
  libsentencepiece-dev
  libcurl4-openssl-dev libzip-dev zlib1g-dev ca-certificates
  libcpp-httplib-dev libssl-dev
  libgtest-dev nlohmann-json3-dev
  libcld2-dev libgumbo-dev
  clang libclang-rt-dev valgrind
  haproxy prometheus  # the balancer of the failover test; promtool checks /metrics
  dpkg-dev file lintian librsvg2-bin man-db desktop-file-utils systemd  # the .deb, its icons and its checks
  chromium  # the server's page is tested in it, driven by playwright-core from npm
  libpugixml-dev pandoc python3-docx libreoffice-writer-nogui libreoffice-impress-nogui  # office documents: their XML; outputs opened by the programs people use
  libmd4c-dev  # Markdown: a CommonMark parser
  libsqlite3-dev  # the translation memory's database (libssl-dev above gives its key digests)
  epubcheck  # the e-book validator checks a translated .epub
  curl  # the server's file upload is tested with curl -F
  libhiredis-dev redis-server  # --shared-storage: replicas share limits, keys and files through Redis
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The server's client test runs Node.js with npm. A machine whose nodejs
# package already brings npm (packages from outside Debian do) must not get
# Debian's npm on top, which conflicts with it.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
