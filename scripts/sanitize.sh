#!/usr/bin/env bash
# Usage: bash scripts/sanitize.sh
# The same suites under ASan + UBSan (build-asan), thread suites under TSan (build-tsan), and short fuzz runs
# (FUZZ_SECONDS a target, 3 unless set).
set -euo pipefail
# Its help is the comment above.
print_help() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
for arg; do [[ $arg == -h || $arg == --help ]] && { print_help; exit 0; }; done
(( $# == 0 )) || { echo "sanitize.sh: unknown argument '$1': it takes none (--help tells its use)" >&2; exit 2; }
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The suites' stored settings go to a folder of this run's own, not the user's: a developer's settings neither
# change what the tests see nor are changed by them, and runs beside this one (another checkout's) do not meet it.
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
# intercept_tls_get_addr=0: clang 14's leak checker can crash at exit walking the dynamic TLS of a module that was
# loaded and unloaded again (the module suites do that), after the test itself passed.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# Only what the suites and fuzz runs need (see "ulm_checks"): benchmarks and unused tools stay unbuilt.
cmake --preset asan
cmake --build --preset asan --target ulm_checks
# The cases run some forty to a process here (tests/support/run-group.sh: a failure reruns its cases one per
# process to name the failing one), as each process pays the runtime's start-up and leak check; the editor's X
# cases keep a process each, on two X servers. The longest tests start first (costs of an earlier run), so that
# none is left running alone at the end; ctest keeps its own measured costs from then on.
costs=build-asan/Testing/Temporary/CTestCostData.txt
if [[ ! -f $costs ]]; then mkdir -p "$(dirname "$costs")" && cp scripts/asan-test-costs.txt "$costs"; fi
ctest --preset asan
# A few seconds per target: the seed corpora replayed under the sanitizers plus a short mutation run.
if [[ -x scripts/fuzz-smoke.sh ]]; then FUZZ_SECONDS=${FUZZ_SECONDS:-3} bash scripts/fuzz-smoke.sh build-asan; fi
cmake --preset tsan
cmake --build --preset tsan --target ulm_thread_checks
ctest --preset tsan
