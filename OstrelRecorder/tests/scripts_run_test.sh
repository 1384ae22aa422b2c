#!/usr/bin/env bash
# scripts/run as a new user on a machine without a sound card meets it, on the private X server
# and with no JACK server before it: the window comes up, recording from the demo tone gives a
# take in the Recordings folder, and quitting leaves neither the server nor the tone behind.
# Usage: scripts_run_test.sh <source folder>
set -u
root="$1"
tmp="$(mktemp -d)"
run=""
fail() {
    echo "FAIL: $*"
    echo "--- scripts/run's output:"
    cat "$tmp/run.log" 2>/dev/null
    echo "--- its JACK server's log:"
    cat "$XDG_RUNTIME_DIR/ostrel-run-$JACK_DEFAULT_SERVER.log" 2>/dev/null
    # A server that is killed keeps its entry in JACK's table of servers: stop it cleanly first.
    if [ -n "$run" ]; then
        pkill -TERM -P "$run" 2>/dev/null
        sleep 2
        pkill -KILL -P "$run" 2>/dev/null
    fi
    rm -rf "$tmp"
    exit 1
}

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Ostrel" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A server name of this test's own: the test server of scripts/test keeps running meanwhile. Fixed
# per user and checkout (OSTREL_JACK_NAME, as scripts/test's), as JACK's machine-wide table of
# server names is small and two checkouts may test at once.
export JACK_DEFAULT_SERVER="${OSTREL_JACK_NAME:-ostrel-test-$(id -u)}-run"
unset JACK_NO_START_SERVER
if JACK_NO_START_SERVER=1 timeout 5 jack_lsp >/dev/null 2>&1; then
    fail "a server \"$JACK_DEFAULT_SERVER\" already runs"
fi
# What the user left at the last quit: the recorder armed, with "Re-arm on Launch" on.
printf '[General]\nrearmOnLaunch=true\n' >"$XDG_CONFIG_HOME/Ostrel/Corvalet.ini"

"$root/scripts/run" >"$tmp/run.log" 2>&1 &
run=$!

# The window.
window=""
for _ in $(seq 1 600); do
    window="$(xwininfo -root -tree 2>/dev/null | grep -m1 '"Corvalet"')"
    [ -n "$window" ] && break
    kill -0 "$run" 2>/dev/null || fail "scripts/run ended before the window came up"
    sleep 0.1
done
[ -n "$window" ] || fail "no window titled Corvalet"
grep -q "demo tone" "$tmp/run.log" || fail "scripts/run did not say it started a demo tone"

server_pid="$(pgrep -f -- "jackd -r -n $JACK_DEFAULT_SERVER" | head -1)"
tone_pid="$(pgrep -P "$run" -f -- "--name Demo Input" | head -1)"
app_pid="$(pgrep -P "$run" -x OstrelRecorder | head -1)"
[ -n "$server_pid" ] || fail "no JACK server of scripts/run's"
[ -n "$tone_pid" ] || fail "no demo tone"
[ -n "$app_pid" ] || fail "no OstrelRecorder process"

# A take of the demo tone's first burst: its sidecar names its track files once it has ended
# (three seconds of tone, then five of silence).
recordings="$HOME/Documents/Recordings"
take=""
for _ in $(seq 1 600); do
    for sidecar in "$recordings"/*/.take.json; do
        [ -f "$sidecar" ] || continue
        if /usr/bin/python3 - "$sidecar" <<'PY'
import json, os, sys
meta = json.load(open(sys.argv[1]))
folder = os.path.dirname(sys.argv[1])
tracks = meta.get("tracks", [])
ok = meta.get("frames", 0) >= 48000 and tracks and all(
    os.path.getsize(os.path.join(folder, t["file"])) > 48000 * 3 for t in tracks)
sys.exit(0 if ok else 1)
PY
        then take="$(dirname "$sidecar")"; break 2; fi
    done
    sleep 0.1
done
[ -n "$take" ] || fail "no finished take in $recordings: $(ls -la "$recordings" 2>&1)"
echo "take: $take"

# Quit: the application ends, and scripts/run stops what it started.
kill -TERM "$app_pid"
for _ in $(seq 1 300); do
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$run" 2>/dev/null && fail "scripts/run still runs 30 s after the application ended"
kill -0 "$server_pid" 2>/dev/null && fail "the JACK server is left behind"
kill -0 "$tone_pid" 2>/dev/null && fail "the demo tone is left behind"
JACK_NO_START_SERVER=1 timeout 5 jack_lsp >/dev/null 2>&1 && fail "a server still answers"
rm -rf "$tmp"
echo "PASS"
