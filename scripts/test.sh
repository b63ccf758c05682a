#!/usr/bin/env bash
# Builds (if needed) and runs every test of the default configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
[[ -f build/build.ninja ]] || cmake --preset default
cmake --build --preset default
# The longest tests start first (costs of an earlier run): on a fresh build ctest would start them in file order,
# and the last of them would run on alone at the end. ctest keeps its own measured costs from then on.
costs=build/Testing/Temporary/CTestCostData.txt
if [[ ! -f $costs ]]; then mkdir -p "$(dirname "$costs")" && cp scripts/default-test-costs.txt "$costs"; fi
ctest --preset default
