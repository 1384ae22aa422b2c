#!/usr/bin/env bash
# Runs a test program against its own headless X server (Xvfb with Mesa's software GL), so tests
# that open windows run in CI and in parallel: -displayfd lets the server pick a free display.
set -u
out="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out" 2>/dev/null &
server=$!
for _ in $(seq 200); do
  [ -s "$out" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$out" ]; then
  echo "with-display.sh: Xvfb did not start" >&2
  kill "$server" 2>/dev/null
  rm -f "$out"
  exit 1
fi
export DISPLAY=":$(head -n1 "$out")"
rm -f "$out"
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
