#!/usr/bin/env bash
# The user-bank store after saves killed at random. A damaged store kept in a dotfiles folder and linked into the
# settings folder, on a full disk (a small tmpfs, so this needs root), is saved by the user-bank suite's store
# writer, killed with SIGKILL at a random point each time, KILLS times. Prints what the settings folder and the
# dotfiles folder hold afterwards, and with room on the disk how many saves were reported done and how many of
# those the store holds.
#   bash scripts/store-kill-trial.sh [BUILD_FOLDER]     (build unless given)
# KILLS (100): how many rounds of writers are killed. FULL (1): 0 leaves the disk with room. ACROSS (0): 1 keeps the
# dotfiles folder on another file system (the damaged store is then copied, not linked). WRITERS (1): writers at
# once. ROUND_MS (60): a round lasts a random time up to this before its writers are killed. PAUSE_MS (0): each
# save pauses a random time up to this just before its rename. DELETE_LOCKS (0): 1 deletes the lock and turn files
# every 50 ms while the writers run. STOPS (0): 1 stops one writer of each round (SIGSTOP) for up to 300 ms.
# The trial of saves paused and killed while the lock files go:
#   FULL=0 WRITERS=8 ROUND_MS=2000 PAUSE_MS=300 DELETE_LOCKS=1 STOPS=1 KILLS=75 scripts/store-kill-trial.sh
set -euo pipefail
# Its help is the comment above.
print_help() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
for arg; do [[ $arg == -h || $arg == --help ]] && { print_help; exit 0; }; done
(( $# <= 1 )) || { echo "store-kill-trial.sh: one build folder at most, not: $*" >&2; exit 2; }
[[ ${1-} != -* ]] || { echo "store-kill-trial.sh: unknown option '$1' (--help tells its use)" >&2; exit 2; }
# A folder given is the caller's; the default is the checkout's.
if (( $# == 1 )); then
  build=$(cd -- "$1" 2>/dev/null && pwd) || { echo "store-kill-trial.sh: no build folder '$1'" >&2; exit 2; }
fi
cd "$(dirname "$0")/.."
build=${build:-build}
writer=$build/tests/test_ui_store_writer
kills=${KILLS:-100}
full=${FULL:-1}
across=${ACROSS:-0}
writers=${WRITERS:-1}
round_ms=${ROUND_MS:-60}
pause_ms=${PAUSE_MS:-0}
delete_locks=${DELETE_LOCKS:-0}
stops=${STOPS:-0}
[[ -x $writer ]] || { echo "no $writer: build the target test_ui_store_writer" >&2; exit 2; }
[[ $(id -u) == 0 ]] || { echo "mounting the small disk needs root" >&2; exit 2; }

disk=$(mktemp -d)
elsewhere=$(mktemp -d)
reports=$(mktemp -d)
mount -t tmpfs -o size=1m tmpfs "$disk"
deleter=
cleanup() {
  [[ -n $deleter ]] && kill "$deleter" 2> /dev/null && wait "$deleter" 2> /dev/null
  umount "$disk"; rmdir "$disk"; rm -rf "$elsewhere" "$reports"
}
trap cleanup EXIT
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
if (( delete_locks )); then
  (while :; do rm -f "$store/banks.lock" "$store/banks.turn"; sleep 0.05; done) &
  deleter=$!
fi

ms() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
for ((i = 0; i < kills; i++)); do
  pids=()
  for ((w = 0; w < writers; w++)); do
    STORE_PAUSE_MS=$pause_ms STORE_REPORT=1 "$writer" "$disk" banks "w$i-$w" 100000 > "$reports/w$i-$w" 2> /dev/null &
    pids+=($!)
  done
  round=$((RANDOM % (round_ms + 1)))
  if (( stops )); then
    sleep "$(ms $((round / 2)))"
    stopped=${pids[RANDOM % writers]}
    kill -STOP "$stopped" 2> /dev/null || true
    sleep "$(ms $((RANDOM % 301)))"
    kill -CONT "$stopped" 2> /dev/null || true
    sleep "$(ms $((round - round / 2)))"
  else
    sleep "$(ms "$round")"
  fi
  kill -9 "${pids[@]}" 2> /dev/null || true
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
done
if [[ -n $deleter ]]; then
  kill "$deleter" 2> /dev/null || true
  wait "$deleter" 2> /dev/null || true
  deleter=
fi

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
  # Every save reported done must be in the store.
  cat "$reports"/* | sed -n 's/^saved //p' | sort -u > "$reports/.reported"
  if "$writer" "$disk" banks --list | sort -u > "$reports/.stored"; then
    echo "saves reported done: $(wc -l < "$reports/.reported"), of those stored:" \
      "$(comm -12 "$reports/.reported" "$reports/.stored" | wc -l), banks in the store: $(wc -l < "$reports/.stored")"
    missing=$(comm -23 "$reports/.reported" "$reports/.stored" | wc -l)
    (( missing == 0 )) || { echo "missing: $(comm -23 "$reports/.reported" "$reports/.stored" | head -20 | xargs)"; }
  else
    echo "the store does not load"
  fi
  # The store the last save left: whole, or the kept bytes when no save went through.
  "$writer" "$disk" banks last 1 && echo "a save after the trial went through" ||
    echo "a save after the trial failed"
  ls "$store"
  echo "== dotfiles folder after that save"
  ls "$dotfiles"
fi
