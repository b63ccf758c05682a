#!/usr/bin/env bash
# Checks the objects of one kernel build (or of the shared part):
#  - with --namespace NAME, every weak or unique symbol they define lies in ulm::dsp::NAME, so the linker never
#    picks one build's copy of an inline function for another build's callers;
#  - without --allow-avx, no instruction uses a ymm or zmm register or the VEX encoding;
#  - with --allow-avx, no instruction is AVX-512 (EVEX-encoded, or on an opmask register) except in the objects
#    named by --avx512-unit NAME (a file name beginning with NAME; repeatable), which may define no weak or
#    unique symbol at all: the linker could hand such a copy to callers in the build's 256-bit units;
#  - no instruction is a fused multiply-add;
#  - with --no-load-time-code, nothing runs when the library loads (a static initialiser in a build compiled for
#    more than SSE2 would execute that build's instructions on every processor).
# Usage: check_kernel_objects.sh [--namespace NAME] [--allow-avx] [--avx512-unit NAME]... [--no-load-time-code]
#        OBJECT...
set -euo pipefail

ns=
allow_avx=0
avx512_units=()
no_load_time=0
while (($#)); do
  case "$1" in
    --namespace) ns=$2; shift 2 ;;
    --allow-avx) allow_avx=1; shift ;;
    --avx512-unit) avx512_units+=("$2"); shift 2 ;;
    --no-load-time-code) no_load_time=1; shift ;;
    *) break ;;
  esac
done
if (($# == 0)); then
  echo "usage: check_kernel_objects.sh [--namespace NAME] [--allow-avx] [--avx512-unit NAME]... [--no-load-time-code] OBJECT..." >&2
  exit 2
fi

failed=0
for obj in "$@"; do
  allow_avx512=0
  for unit in "${avx512_units[@]}"; do
    if [[ $(basename "$obj") == "$unit"* ]]; then
      allow_avx512=1
    fi
  done
  if ((allow_avx512)); then
    while read -r _ type name; do
      case "$type" in
        W|V|u)
          if [[ $name != DW.ref.* ]]; then
            echo "$obj: weak or unique symbol in an AVX-512 unit: $(c++filt "$name")"
            failed=1
          fi ;;
      esac
    done < <(nm --defined-only "$obj" | awk 'NF == 3')
  fi
  if [[ -n $ns ]]; then
    # Mangled prefix of names in ulm::dsp::NS, also for vtables, typeinfo, guards and function-local entities.
    prefix="^_Z(TV|TI|TS|GV|GR|Z)?N[rVKRO]*3ulm3dsp${#ns}${ns}"
    while read -r _ type name; do
      case "$type" in
        W|V|u)
          # DW.ref.* are the unwinder's pointers to the personality routine, the same in every object.
          if ! [[ $name =~ $prefix || $name == DW.ref.* ]]; then
            echo "$obj: weak or unique symbol outside ulm::dsp::$ns: $(c++filt "$name")"
            failed=1
          fi ;;
      esac
    done < <(nm --defined-only "$obj" | awk 'NF == 3')
  fi
  if ((no_load_time)) && objdump -h "$obj" | grep -qE ' \.(init_array|ctors)'; then
    echo "$obj: static initialisation in a processor build"
    failed=1
  fi
  # Instruction lines of the disassembly: address, tab, encoding bytes, tab, mnemonic and operands (lines that
  # only continue a long encoding have no third field). An EVEX prefix is the byte 62, after at most an
  # address-size or segment prefix.
  if ! objdump -d "$obj" | awk -F'\t' -v obj="$obj" -v allow_avx="$allow_avx" -v allow_avx512="$allow_avx512" '
      /^[ \t]+[0-9a-f]+:\t/ && NF >= 3 {
        line = $3; m = line; sub(/[ \t].*/, "", m)
        evex = $2 ~ /^((64|65|67) )?62 /
        if (m ~ /^vf(n)?m(add|sub)/) { print obj ": FMA instruction: " line; bad = 1 }
        else if (!allow_avx && (m ~ /^v/ || line ~ /%[yz]mm/)) { print obj ": AVX instruction outside the avx build: " line; bad = 1 }
        else if (!allow_avx512 && (evex || line ~ /%k[0-7]/)) { print obj ": AVX-512 instruction outside its own unit: " line; bad = 1 }
      }
      END { exit bad }'; then
    failed=1
  fi
done
if ((failed)); then
  exit 1
fi
echo "clean: $# object(s)"
