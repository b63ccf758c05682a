#!/usr/bin/env bash
# The X server of the X11 suites: "start STATE" runs Xvfb on a free display (it picks the number and reports it
# with -displayfd, so suites never collide) and writes DISPLAY and the server's pid to STATE; "stop STATE" ends it.
# A third argument of start gives the screen as WxHxDEPTH (1280x800x24 unless given).
set -euo pipefail
action=$1 state=$2 screen=${3:-1280x800x24}
case $action in
start)
  rm -f "$state"
  number_file=$(mktemp)
  # Detached from ctest's pipes (or ctest would wait for the server to end) and from its session.
  setsid Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
    3>"$number_file" </dev/null >"$state.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do # at most 20 s
    if grep -q '^[0-9]' "$number_file" 2>/dev/null; then break; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "Xvfb exited before it was ready:" >&2; cat "$state.log" >&2; rm -f "$number_file"; exit 1
    fi
    sleep 0.1
  done
  number=$(grep -m1 '^[0-9]' "$number_file" || true)
  rm -f "$number_file"
  if [[ -z $number ]]; then
    kill "$pid" 2>/dev/null || true
    echo "Xvfb did not report a display within 20 s:" >&2; cat "$state.log" >&2; exit 1
  fi
  printf 'DISPLAY=:%s\nPID=%s\n' "$number" "$pid" >"$state"
  echo "Xvfb on :$number (pid $pid)"
  ;;
stop)
  [[ -f $state ]] || exit 0
  pid=$(sed -n 's/^PID=//p' "$state")
  rm -f "$state"
  if [[ -n $pid ]] && kill "$pid" 2>/dev/null; then
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  ;;
*)
  echo "usage: $0 start|stop STATE" >&2; exit 2
  ;;
esac
