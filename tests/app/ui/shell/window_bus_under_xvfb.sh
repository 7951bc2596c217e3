#!/bin/sh
# Two velmora processes over one home under a real X server: each publishes its
# peer file (members in order, 0600, in a 0700 folder, written through a
# rename) and the session lists both folders. With "restoreOnLaunch" "all",
# processes that were killed together come back: a third start opens one
# folder and starts a process for the other. One that was closed first leaves
# the session, so only the other returns.
# Usage: window_bus_under_xvfb.sh <velmora> <output folder>
set -u
VELMORA=$1
OUT=$2

for tool in wmctrl jq; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/bootstrap installs it)"
    exit 77
  fi
done
. "$(dirname "$0")/../../../support/xvfb_session.sh"

mkdir -p "$OUT"
BUS="$HOME/.velmora/windows"
PA="$SANDBOX/alpha"
PB="$SANDBOX/beta"
mkdir -p "$PA" "$PB"
printf 'a\r\nb\r\n' >"$PA/notes.txt"
printf 'print(1)\n' >"$PB/main.py"
PREFS="$XDG_DATA_HOME/Velmora/Velmora"
mkdir -p "$PREFS"
printf '{"restoreOnLaunch": "all"}\n' >"$PREFS/preferences.json"

PIDS=
fail() {
  echo "FAIL: $*"
  wmctrl -l 2>/dev/null
  ls -la "$BUS" 2>/dev/null
  tail -20 "$OUT/velmora.log" 2>/dev/null
  for p in $PIDS; do kill -9 "$p" 2>/dev/null; done
  pkill_ours
  cleanup
  exit 1
}
# Every velmora started under this sandbox, the ones it started itself too.
pkill_ours() {
  for p in $(pgrep -x velmora 2>/dev/null); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "HOME=$HOME"; then kill -9 "$p" 2>/dev/null; fi
  done
}
windows() { wmctrl -l 2>/dev/null | grep -c ' Velmora$'; }
peer_files() { find "$BUS" -maxdepth 1 -name '[0-9]*.json' 2>/dev/null | wc -l; }
session() { jq -c '.folders' "$BUS/session.json" 2>/dev/null; }
start() {
  "$VELMORA" "$@" >>"$OUT/velmora.log" 2>&1 &
  PIDS="$PIDS $!"
  LAST=$!
}

# inotifywait, when there, shows every write reach its name by a rename.
WATCH=
if command -v inotifywait >/dev/null 2>&1; then
  mkdir -p "$BUS"
  chmod 700 "$HOME/.velmora" "$BUS"
  inotifywait -m -q -e create,moved_to,modify --format '%e %f' "$BUS" >"$OUT/inotify.log" 2>&1 &
  WATCH=$!
  sleep 0.5
fi

start "$PA"
A=$LAST
start "$PB"
B=$LAST
wait_for '[ "$(windows)" = 2 ] && [ "$(peer_files)" = 2 ]' "$END_STATE_S" || fail "two windows with their peer files did not come up"
echo "ok: two processes, two windows, two peer files"

# A process joins the bus before its folder has opened: its peer file names the folder once it has.
wait_for '[ "$(jq -r .folder "$BUS/$A.json")" = "$PA" ] && [ "$(jq -r .label "$BUS/$B.json")" = "beta" ]' "$END_STATE_S" ||
  fail "A's peer file names $(jq -r .folder "$BUS/$A.json"), B's label is $(jq -r .label "$BUS/$B.json")"
KEYS=$(jq -c keys_unsorted "$BUS/$A.json")
[ "$KEYS" = '["pid","port","token","folder","label"]' ] || fail "peer file members: $KEYS"
[ "$(stat -c %a "$BUS")" = 700 ] || fail "the bus folder is $(stat -c %a "$BUS")"
[ "$(stat -c %a "$HOME/.velmora")" = 700 ] || fail "~/.velmora is $(stat -c %a "$HOME/.velmora")"
[ "$(stat -c %a "$BUS/$A.json")" = 600 ] || fail "the peer file is $(stat -c %a "$BUS/$A.json")"
echo "ok: peer files in order, 0600 in 0700 folders"

wait_for 'session | grep -q "\"$PA\"" && session | grep -q "\"$PB\""' "$END_STATE_S" || fail "the session lists $(session)"
echo "ok: the session lists both folders: $(session)"
if [ -n "$WATCH" ]; then
  sleep 0.5
  kill "$WATCH" 2>/dev/null
  grep -q "^MOVED_TO $A.json$" "$OUT/inotify.log" || fail "no rename onto $A.json: $(cat "$OUT/inotify.log")"
  if grep -q "^MODIFY \(session.json\|$A.json\|$B.json\)$" "$OUT/inotify.log"; then
    fail "a file was written in place: $(cat "$OUT/inotify.log")"
  fi
  echo "ok: every write went to a temporary and was renamed"
fi

# Killed together (or the X server gone): both come back.
kill -9 "$A" "$B"
wait_for '[ "$(windows)" = 0 ]' "$END_STATE_S" || fail "the killed windows stayed"
start
C=$LAST
wait_for '[ "$(windows)" = 2 ]' "$END_STATE_S" || fail "a start after both were killed shows $(windows) window(s)"
OTHERS=$(pgrep -x velmora | while read -r p; do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done)
echo "$OTHERS" | grep -q "$PA\|$PB" || fail "no process was started for the other folder: $OTHERS"
echo "ok: a third start reopened both folders"
pkill_ours
wait_for '[ "$(windows)" = 0 ]' "$END_STATE_S" || fail "the windows stayed"
sleep 0.5

# One closed first: it leaves the session, and only the other returns.
rm -f "$BUS"/*.json
start "$PA"
A=$LAST
start "$PB"
B=$LAST
wait_for '[ "$(windows)" = 2 ] && [ "$(peer_files)" = 2 ]' "$END_STATE_S" || fail "two windows did not come up again"
wait_for 'session | grep -q "\"$PA\"" && session | grep -q "\"$PB\""' "$END_STATE_S" || fail "the session lists $(session)"
WA=$(wmctrl -lp | awk -v p="$A" '$3 == p { print $1 }')
[ -n "$WA" ] || fail "no window of process $A"
wmctrl -i -c "$WA"
wait_for '! kill -0 "$A" 2>/dev/null' "$END_STATE_S" || fail "closing A's window did not end it"
[ "$(session)" = "[\"$PB\"]" ] || fail "after A closed the session lists $(session)"
[ -f "$BUS/$A.json" ] && fail "A left its peer file"
echo "ok: a process that closes first leaves the session to the others"
kill -9 "$B"
wait_for '[ "$(windows)" = 0 ]' "$END_STATE_S" || fail "B's window stayed"
start
wait_for '[ "$(windows)" = 1 ]' "$END_STATE_S" || fail "no window after the restart"
sleep 3
[ "$(windows)" = 1 ] || fail "a start after one was closed shows $(windows) windows"
wait_for '[ "$(jq -r .folder "$BUS/$LAST.json")" = "$PB" ]' "$END_STATE_S" ||
  fail "the window opened $(jq -r .folder "$BUS/$LAST.json")"
echo "ok: only the other folder came back"

pkill_ours
cleanup
exit 0
