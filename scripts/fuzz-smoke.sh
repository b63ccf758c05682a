#!/usr/bin/env bash
# Runs every fuzz target briefly (seconds each) over its seed corpus, if it has one.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-asan}
secs=${FUZZ_SECONDS:-10}
shopt -s nullglob
for f in "$dir"/fuzz/fuzz_*; do
  [[ -x $f ]] || continue
  name=$(basename "$f"); name=${name#fuzz_}
  corpus=()
  [[ -d fuzz/corpus/$name ]] && corpus=(fuzz/corpus/"$name")
  dict=()
  [[ -f fuzz/$name.dict ]] && dict=(-dict=fuzz/"$name".dict)
  work=$(mktemp -d)
  echo "fuzz: $name for ${secs}s"
  "$f" -max_total_time="$secs" -rss_limit_mb=2048 -max_len=65536 "${dict[@]}" "$work" "${corpus[@]}" 2>&1 | tail -n 3
  rm -rf "$work"
done
