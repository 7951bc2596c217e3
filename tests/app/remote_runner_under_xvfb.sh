#!/bin/sh
# The program starts on a folder with a runner address in its preferences,
# preferred or not, under a real X server: its window comes up and a close
# from the window manager ends it with 0. The status bar once read the
# runner's name from a launcher already gone and aborted every start.
# Usage: remote_runner_under_xvfb.sh <velmora> <output folder>
set -u
VELMORA=$1
OUT=$2
. "$(dirname "$0")/../support/xvfb_session.sh"

mkdir -p "$OUT"
PROJECT="$SANDBOX/project"
mkdir -p "$PROJECT"
printf 'print("hello")\n' >"$PROJECT/main.py"
PREFS="$XDG_DATA_HOME/Velmora/Velmora/preferences.json"
mkdir -p "$(dirname "$PREFS")"

fail() {
  echo "FAIL: $*"
  [ -f "$OUT/velmora.log" ] && tail -20 "$OUT/velmora.log"
  cleanup
  exit 1
}

for prefer in false true; do
  printf '{"remoteRunnerUrl":"http://127.0.0.1:9","preferRemoteRunner":%s}\n' "$prefer" >"$PREFS"
  "$VELMORA" "$PROJECT" >"$OUT/velmora-$prefer.log" 2>&1 &
  APP=$!
  find_main_window || W=
  [ -n "$W" ] || fail "preferred $prefer: no visible window (velmora: $(kill -0 "$APP" 2>/dev/null && echo running || echo ended))"
  if command -v xwd >/dev/null && command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null; then
    xwd -silent -id "$W" 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$OUT/started-$prefer.png" 2>/dev/null || true
  fi
  until_s=$(($(date +%s) + END_STATE_S))
  while kill -0 "$APP" 2>/dev/null && [ "$(date +%s)" -lt "$until_s" ]; do
    xdotool windowactivate --sync "$W" >/dev/null 2>&1
    xdotool key --clearmodifiers alt+F4
    wait_for '! kill -0 "$APP" 2>/dev/null' 5 && break
  done
  kill -0 "$APP" 2>/dev/null && fail "preferred $prefer: velmora still runs after the window manager closed its window"
  wait "$APP"
  RC=$?
  APP=
  [ "$RC" = 0 ] || fail "preferred $prefer: velmora ended with $RC: $(grep -m1 'pure virtual' "$OUT/velmora-$prefer.log")"
  echo "ok: with the runner address set and preferred $prefer, velmora started and ended with 0"
done
cleanup
exit 0
