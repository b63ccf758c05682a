# Sourced by the CI scripts: runs a build step beside a test run at the lowest priority, so that it takes only the
# cores the tests leave idle (the X suites' cases take turns on their server, and near the end of a run they are
# often all that is left). "beside_start NAME CMD..." starts it with its output in a log of its own; "beside_wait
# NAME" waits for it, prints the log and fails if the step failed. A step still running when the script exits
# (a test failed) is stopped.
beside_dir=$(mktemp -d)

beside_start() {
  local name=$1
  shift
  # A session of its own, so that the whole step (build tool and compilers) can be stopped as one group; a build
  # keeps to one job per core, as the tests' processes need the memory more.
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} \
    setsid bash -c 'rc=0; nice -n 19 "$@" || rc=$?; echo "$rc" >"$0"' "$beside_dir/$name.rc" "$@" \
    >"$beside_dir/$name.log" 2>&1 </dev/null &
  echo $! >"$beside_dir/$name.pid"
}

beside_wait() {
  local name=$1 rc
  [[ -f $beside_dir/$name.pid ]] || return 0
  wait "$(cat "$beside_dir/$name.pid")" || true
  rm -f "$beside_dir/$name.pid"
  cat "$beside_dir/$name.log"
  rc=$(cat "$beside_dir/$name.rc" 2>/dev/null || echo 1)
  if [[ $rc != 0 ]]; then
    echo "error: $name failed ($rc)" >&2
    return 1
  fi
}

beside_cleanup() {
  local f
  for f in "$beside_dir"/*.pid; do
    [[ -f $f ]] && kill -- -"$(cat "$f")" 2>/dev/null
  done
  rm -rf "$beside_dir"
}
trap beside_cleanup EXIT
