#!/usr/bin/env bash
# The user-bank store after saves killed at random. A damaged store kept in a dotfiles folder and linked into the
# settings folder, on a full disk (a small tmpfs, so this needs root), is saved by the user-bank suite's store
# writer, killed with SIGKILL at a random point each time, KILLS times. Prints what the settings folder and the
# dotfiles folder hold afterwards.
#   scripts/store-kill-trial.sh [build folder]
# KILLS (100): how many writers are killed. FULL (1): 0 leaves the disk with room. ACROSS (0): 1 keeps the dotfiles
# folder on another file system (the damaged store is then copied, not linked). WRITERS (1): writers at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
writer=$build/tests/test_ui_store_writer
kills=${KILLS:-100}
full=${FULL:-1}
across=${ACROSS:-0}
writers=${WRITERS:-1}
[[ -x $writer ]] || { echo "no $writer: build the target test_ui_store_writer" >&2; exit 2; }
[[ $(id -u) == 0 ]] || { echo "mounting the small disk needs root" >&2; exit 2; }

disk=$(mktemp -d)
elsewhere=$(mktemp -d)
mount -t tmpfs -o size=1m tmpfs "$disk"
trap 'umount "$disk"; rmdir "$disk"; rm -rf "$elsewhere"' EXIT
store="$disk/prefs/Ulmerin/Audio Plug-Ins/Store Test"
dotfiles=$disk/dotfiles
(( across )) && dotfiles=$elsewhere/dotfiles
mkdir -p "$store" "$dotfiles"
# Damaged: bytes that are no store.
head -c 3000 /dev/urandom > "$dotfiles/banks"
ln -s "$dotfiles/banks" "$store/banks"
damaged=$(sha256sum < "$dotfiles/banks")
if (( full )); then
  dd if=/dev/zero of="$disk/filler" bs=4k 2>/dev/null || true
fi

for ((i = 0; i < kills; i++)); do
  pids=()
  for ((w = 0; w < writers; w++)); do
    "$writer" "$disk" banks "w$i-$w" 100000 > /dev/null 2>&1 &
    pids+=($!)
  done
  sleep "$(printf '0.%03d' $((RANDOM % 60)))"
  kill -9 "${pids[@]}" 2> /dev/null || true
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
done

echo "== settings folder ($store)"
ls -la "$store"
echo "== dotfiles folder"
ls -la "$dotfiles"
for kept in "$store"/banks.damaged*; do
  [[ -e $kept ]] || continue
  if [[ $(sha256sum < "$kept") == "$damaged" ]]; then
    echo "$(basename "$kept") holds the damaged store's bytes"
  else
    echo "$(basename "$kept") holds other bytes"
  fi
done
df -h "$disk" | tail -1
if ! (( full )); then
  # The store the last save left: whole, or the kept bytes when no save went through.
  "$writer" "$disk" banks last 1 && echo "a save after the trial went through" ||
    echo "a save after the trial failed"
  ls "$store"
fi
