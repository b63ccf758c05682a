#!/usr/bin/env bash
# Runs the cases FILTER names of a test program in one process: under the sanitizers one start-up and one leak
# check serve them all. When that run fails, the cases it did not pass (all of them when it failed only at exit, as
# a leak report does) run again one process each, so that the report names the failing case; the test fails either
# way. A case that fails in company but passes alone belongs in run-alone.txt.
# With ULM_XVFB_STATES=PREFIX the cases need one of the X servers whose state files are PREFIX0, PREFIX1...: the
# one CTest allotted (the test's one resource group), else server 0, taken in turn with other runs through a lock.
# Usage: run-group.sh PROGRAM FILTER
set -uo pipefail
program=$1 filter=$2

if [[ -n ${ULM_XVFB_STATES:-} ]]; then
  group=${CTEST_RESOURCE_GROUP_0:-none}
  allotted=CTEST_RESOURCE_GROUP_0_${group^^}
  if [[ ${!allotted:-} =~ id:([0-9]+) ]]; then
    export ULM_XVFB_STATE=$ULM_XVFB_STATES${BASH_REMATCH[1]}
  else
    export ULM_XVFB_STATE=${ULM_XVFB_STATES}0
    exec 9>"$ULM_XVFB_STATE.lock"
    flock 9
  fi
fi

# Stored settings go to a folder of this run's own, not the user's: runs beside it neither see nor change them.
settings=$(mktemp -d)
export XDG_CONFIG_HOME=$settings
log=$(mktemp)
trap 'rm -rf "$log" "$settings"' EXIT
"$program" --gtest_filter="$filter" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [[ $status -eq 0 ]]; then exit 0; fi

cases=()
while read -r name; do cases+=("$name"); done < <(
  "$program" --gtest_list_tests --gtest_filter="$filter" 2>/dev/null |
    sed 's/ *#.*//' | awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }')
[[ ${#cases[@]} -gt 1 ]] || exit "$status"
passed=$(sed -n 's/^\[       OK \] \([^ ]*\) (.*/\1/p' "$log" | sort -u)
retry=()
for name in "${cases[@]}"; do
  grep -qxF "$name" <<<"$passed" || retry+=("$name")
done
if [[ ${#retry[@]} -eq 0 ]]; then
  echo "=== The run failed (exit $status) after every case had passed: each case again in a process of its own"
  retry=("${cases[@]}")
else
  echo "=== The run failed (exit $status): the ${#retry[@]} case(s) it did not pass, each in a process of its own"
fi
failed=()
for name in "${retry[@]}"; do
  if "$program" --gtest_filter="$name" >"$log" 2>&1; then
    echo "=== passed alone: $name"
  else
    cat "$log"
    echo "=== FAILED alone: $name"
    failed+=("$name")
  fi
done
if [[ ${#failed[@]} -eq 0 ]]; then
  echo "=== Every case passes alone: one of them depends on running alone (list it in tests/support/run-alone.txt)"
else
  echo "=== Failing case(s): ${failed[*]}"
fi
exit "$status"
