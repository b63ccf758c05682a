#!/usr/bin/env bash
# Usage: bash scripts/setup.sh
# Sets up a fresh Debian 12 machine and builds everything, benchmarks included (default configuration), installs
# the bundle into ~/.vst3 and renders the demo signal through it.
set -euo pipefail
# Its help is the comment above.
print_help() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
for arg; do [[ $arg == -h || $arg == --help ]] && { print_help; exit 0; }; done
(( $# == 0 )) || { echo "setup.sh: unknown argument '$1': it takes none (--help tells its use)" >&2; exit 2; }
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
