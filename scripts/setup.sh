#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and builds everything (default configuration).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default
cmake --build --preset default
echo "Build complete: build/"
