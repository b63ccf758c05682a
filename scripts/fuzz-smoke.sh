#!/usr/bin/env bash
# Usage: bash scripts/fuzz-smoke.sh [BUILD_FOLDER]
# Runs every fuzz target of a sanitizer build (BUILD_FOLDER/fuzz/fuzz_*, build-asan unless given) briefly
# (FUZZ_SECONDS each, 10 unless set) over its seed corpus, if it has one. Targets run side by side, one per core
# (FUZZ_JOBS, at most 4), each into a log of its own, printed in order when all are done; any failure fails the
# run, and so does a build folder without a fuzz target.
set -euo pipefail
# Its help is the comment above.
print_help() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
for arg; do [[ $arg == -h || $arg == --help ]] && { print_help; exit 0; }; done
(( $# <= 1 )) || { echo "fuzz-smoke.sh: one build folder at most, not: $*" >&2; exit 2; }
[[ ${1-} != -* ]] || { echo "fuzz-smoke.sh: unknown option '$1' (--help tells its use)" >&2; exit 2; }
# A folder given is the caller's; the default is the checkout's.
if (( $# == 1 )); then
  dir=$(cd -- "$1" 2>/dev/null && pwd) || { echo "fuzz-smoke.sh: no build folder '$1'" >&2; exit 2; }
fi
cd "$(dirname "$0")/.."
dir=${dir:-$PWD/build-asan}
secs=${FUZZ_SECONDS:-10}
jobs=${FUZZ_JOBS:-$(nproc)}
# Each target may hold up to its 2 GB limit.
(( jobs > 4 )) && jobs=4
(( jobs < 1 )) && jobs=1
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {
  local f=$1 name=$2 work rc=0
  local corpus=() dict=()
  [[ -d fuzz/corpus/$name ]] && corpus=(fuzz/corpus/"$name")
  [[ -f fuzz/$name.dict ]] && dict=(-dict=fuzz/"$name".dict)
  work=$(mktemp -d)
  "$f" -max_total_time="$secs" -rss_limit_mb=2048 -max_len=65536 "${dict[@]}" "$work" "${corpus[@]}" \
    > "$logs/$name.log" 2>&1 || rc=$?
  rm -rf "$work"
  echo "$rc" > "$logs/$name.rc"
}

shopt -s nullglob
targets=()
for f in "$dir"/fuzz/fuzz_*; do
  [[ -f $f && -x $f ]] && targets+=("$f")
done
if (( ${#targets[@]} == 0 )); then
  echo "fuzz: FAILED: no fuzz target in $dir/fuzz (fuzz_*): build them with clang," \
    "cmake --preset asan && cmake --build --preset asan --target ulm_checks" >&2
  exit 1
fi
names=()
for f in "${targets[@]}"; do
  name=$(basename "$f"); name=${name#fuzz_}
  names+=("$name")
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  run_one "$f" "$name" &
done
wait

failed=0
for name in "${names[@]}"; do
  rc=$(cat "$logs/$name.rc" 2>/dev/null || echo missing)
  echo "fuzz: $name for ${secs}s"
  if [[ $rc == 0 ]]; then
    tail -n 3 "$logs/$name.log"
  else
    tail -n 60 "$logs/$name.log"
    echo "fuzz: $name FAILED ($rc)"
    failed=1
  fi
done
exit "$failed"
