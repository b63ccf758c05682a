#!/usr/bin/env bash
# Runs under qemu-x86_64 with an emulated processor model:
#   suite CPU SLOT TEST_EXE  the dispatch and conformance cases up to order 14, expecting the dispatch to pick
#                            SLOT on that processor;
#   sigill CPU - PROGRAM     a program that must die of SIGILL there.
# Exits 77 (skipped) when qemu-x86_64 is not installed.
set -uo pipefail

mode=$1 cpu=$2 slot=$3 exe=$4
if ! command -v qemu-x86_64 >/dev/null; then
  echo "qemu-x86_64 not found (Debian package qemu-user): emulated $cpu run skipped"
  exit 77
fi
case "$mode" in
  suite)
    ULM_TEST_EXPECT_SLOT=$slot ULM_TEST_MAX_FFT_ORDER=14 \
      qemu-x86_64 -cpu "$cpu" "$exe" \
      --gtest_filter='Dispatch.*:ForcedSlot.*:Conformance*.*:RealFft.*' --gtest_brief=1
    ;;
  sigill)
    qemu-x86_64 -cpu "$cpu" "$exe"
    status=$?
    if ((status == 128 + 4)); then
      echo "$exe died of SIGILL on $cpu, as it must"
      exit 0
    fi
    echo "$exe ended with status $status on $cpu; SIGILL expected" >&2
    exit 1
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
