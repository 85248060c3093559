#!/usr/bin/env bash
# Installs what is missing, builds, and starts the translator window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/bin/nllb-translator "$@"
