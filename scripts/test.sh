#!/usr/bin/env bash
# Usage: bash scripts/test.sh
# Builds (if needed) and runs every test of the default configuration.
set -euo pipefail
# Its help is the comment above.
print_help() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
for arg; do [[ $arg == -h || $arg == --help ]] && { print_help; exit 0; }; done
(( $# == 0 )) || { echo "test.sh: unknown argument '$1': it takes none (--help tells its use)" >&2; exit 2; }
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The suites' stored settings go to a folder of this run's own, not the user's: a developer's settings neither
# change what the tests see nor are changed by them, and runs beside this one (another checkout's) do not meet it.
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
[[ -f build/build.ninja ]] || cmake --preset default
cmake --build --preset default
# The longest tests start first (costs of an earlier run): on a fresh build ctest would start them in file order,
# and the last of them would run on alone at the end. ctest keeps its own measured costs from then on.
costs=build/Testing/Temporary/CTestCostData.txt
if [[ ! -f $costs ]]; then mkdir -p "$(dirname "$costs")" && cp scripts/default-test-costs.txt "$costs"; fi
# The suites' working folders must stay empty: a test writes only into its own temporary folders.
cwd=build/test-cwd
[[ -d $cwd ]] && find "$cwd" -mindepth 2 -delete
status=0
ctest --preset default || status=$?
left=$([[ -d $cwd ]] && find "$cwd" -mindepth 2 -maxdepth 2 | sort || true)
if [[ -n $left ]]; then
  echo "Tests left these in their working folders (a test writes only into its own temporary folders):" >&2
  echo "$left" >&2
  [[ $status -ne 0 ]] || status=1
fi
exit $status
