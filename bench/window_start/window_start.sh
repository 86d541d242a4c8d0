#!/usr/bin/env bash
# How long the program takes from its start to its window being on screen, under Xvfb: the
# median of ten starts in an empty folder (target: 300 ms).
#   bench/window_start/window_start.sh build/app/tomeloom
set -euo pipefail
exe=$(realpath "$1")
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
export DISPLAY=$display
# A start is only measured once the server takes connections.
until xdotool getdisplaygeometry >/dev/null 2>&1; do sleep 0.1; done
killtree() {
  local child
  for child in $(pgrep -P "$1"); do killtree "$child"; done
  kill -KILL "$1" 2>/dev/null || true
}
times=()
failed=0
while [ ${#times[@]} -lt 10 ]; do
  folder=$(mktemp -d)
  start=$(date +%s%N)
  (cd "$folder" && exec "$exe" >/dev/null 2>&1) &
  program=$!
  shown=
  while kill -0 "$program" 2>/dev/null; do
    if xdotool search --onlyvisible --name '^Tomeloom$' >/dev/null 2>&1; then
      shown=$(date +%s%N)
      break
    fi
    sleep 0.005
  done
  # A start that ended without a window (a busy server may refuse a connection) is not a figure.
  if [ -n "$shown" ]; then
    times+=($(((shown - start) / 1000000)))
  else
    failed=$((failed + 1))
    [ $failed -le 10 ] || { echo "the program keeps ending without its window" >&2; exit 1; }
  fi
  # The program is only measured: end it with its dispatcher and the dispatcher's spare job.
  killtree "$program"
  wait "$program" 2>/dev/null || true
  rm -rf "$folder"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
[ $failed -eq 0 ] || echo "$failed start(s) ended without a window and were not counted"
echo "window shown after start, 10 starts: median ${sorted[5]} ms, min ${sorted[0]} ms, max ${sorted[9]} ms (target: 300 ms)"
