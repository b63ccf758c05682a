#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and builds everything, benchmarks included (default configuration).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default
cmake --build --preset default --target all benchmarks
echo "Build complete: build/"
# The plug-in into ~/.vst3, then the demo signal rendered through the installed bundle: the host prints the
# latency, the tail and the peak and RMS levels in and out.
cmake --build --preset default --target install-brindlecrest3
build/tools/vst3host/demogen build/demo.wav
build/tools/vst3host/vst3host render "$HOME/.vst3/Brindlecrest 3.vst3" build/demo.wav build/demo-out.wav
