#!/usr/bin/env bash
# Builds (if needed) and runs every test of the default configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
[[ -f build/build.ninja ]] || cmake --preset default
cmake --build --preset default
ctest --preset default
