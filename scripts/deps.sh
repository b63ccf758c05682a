#!/usr/bin/env bash
# Usage: bash scripts/deps.sh
# Installs the Debian 12 packages the build needs, when any is missing (through sudo when not root).
set -euo pipefail
# Its help is the comment above.
print_help() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
for arg; do [[ $arg == -h || $arg == --help ]] && { print_help; exit 0; }; done
(( $# == 0 )) || { echo "deps.sh: unknown argument '$1': it takes none (--help tells its use)" >&2; exit 2; }
PKGS=(build-essential cmake ninja-build clang libclang-rt-14-dev lld pkg-config
      zlib1g-dev juce-modules-source-data libgtest-dev libgmock-dev libbenchmark-dev
      libexpat1-dev libsndfile1-dev
      libpixman-1-dev libcairo2-dev)
# The FFT yardstick of the kernel library's benchmark and tests (never linked into the product).
PKGS+=(libfftw3-dev)
# The README's pipelines are run as written by a test: sox reads and writes their audio.
PKGS+=(sox)
# The kernel library's suite on emulated processors (SSE3 only, SSSE3, SSE4.1, AVX); skipped without it.
PKGS+=(qemu-user)
# The font builder renders the product's fonts from the DejaVu faces with FreeType at build time.
PKGS+=(libfreetype-dev fonts-dejavu-core fonts-dejavu-extra)
# The editor's X11 layer: XCB and xkbcommon headers (the libraries come with them and are loaded at run time),
# and for its suites an X server with the test extensions' libraries (XTEST input, cursor images).
PKGS+=(libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev
       libxcb-xtest0-dev libxcb-xfixes0-dev xvfb xauth xkb-data)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
echo "Installing missing packages: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then SUDO=sudo; else
    echo "error: packages missing (${missing[*]}) and not running as root; install them with apt-get" >&2
    exit 1
  fi
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
