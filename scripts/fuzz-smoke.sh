#!/usr/bin/env bash
# Runs every fuzz target briefly (seconds each) over its seed corpus, if it has one. Targets run side by side, one
# per core (FUZZ_JOBS), each into a log of its own, printed in order when all are done; any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-asan}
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
names=()
for f in "$dir"/fuzz/fuzz_*; do
  [[ -x $f ]] || continue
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
