#!/bin/sh
# A tab with unsaved text moves between two velmora processes under a real X
# server: by its menu's "Move to beta Window" and by a drag onto the other
# window. The other window takes it dirty, this one lets it go, and saving
# there writes exactly the moved text (non-ASCII, CR LF kept). A receiver that
# answers after the sender's deadline, and one that answers in time while the
# tab is typed into, both leave the tab and its text here.
# Usage: tab_handover_under_xvfb.sh <velmora> <output folder>
set -u
VELMORA=$1
OUT=$2
HERE=$(cd "$(dirname "$0")" && pwd)

for tool in wmctrl xwd; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/bootstrap installs it)"
    exit 77
  fi
done
# The system's Python: a version manager's shims look in the home, which is a sandbox here.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || { echo "SKIP: $PYTHON is not installed"; exit 77; }
. "$HERE/../../../support/xvfb_session.sh"

mkdir -p "$OUT"
BUS="$HOME/.velmora/windows"
PA="$SANDBOX/alpha"
PB="$SANDBOX/beta"
mkdir -p "$PA" "$PB"
printf 'print(1)\n' >"$PB/main.py"
PIDS=
picture() { xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$OUT/$1.png" 2>/dev/null || true; }
fail() {
  echo "FAIL: $*"
  picture failure
  tail -20 "$OUT/velmora.log" 2>/dev/null
  for p in $PIDS; do kill -9 "$p" 2>/dev/null; done
  cleanup
  exit 1
}
start() {
  "$VELMORA" "$@" >>"$OUT/velmora.log" 2>&1 &
  PIDS="$PIDS $!"
  LAST=$!
}
window_of() { wmctrl -lp | awk -v p="$1" '$3 == p { print $1 }' | head -1; }
peer_files() { find "$BUS" -maxdepth 1 -name '[0-9]*.json' 2>/dev/null | wc -l; }

# A on a file of its own at the left, 940 x 700; its tab is then at (396, 71)
# and the tab menu's move entry 105 px right of and 286 px below the click.
start_a() {
  start "$1"
  A=$LAST
  wait_for '[ -n "$(window_of "$A")" ]' "$END_STATE_S" || fail "A's window did not come up"
  WA=$(window_of "$A")
  place "$WA" 0 0 940 700 || fail "A's window did not go to 0,0 at 940x700"
  wait_for '[ -f "$BUS/$A.json" ]' "$END_STATE_S" || fail "A published no peer file"
  sleep 1
}
type_in_a() {
  xdotool windowactivate --sync "$WA" >/dev/null 2>&1
  xdotool mousemove --sync 400 300 click 1
  xdotool key --clearmodifiers ctrl+End
  xdotool type --delay 30 "$1"
}
move_by_menu() {
  xdotool mousemove --sync 396 71 click 3
  sleep 1
  picture "menu-$1"
  xdotool mousemove --sync 501 357 click 1
}
# Saves in a window until the file holds the expected bytes.
save_until() {
  deadline=$(($(date +%s) + END_STATE_S))
  until cmp -s "$2" "$3"; do
    [ "$(date +%s)" -ge "$deadline" ] && fail "$4: $(od -c "$2" | head -3)"
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    xdotool key --clearmodifiers ctrl+s
    wait_for "cmp -s '$2' '$3'" 3
  done
}
# A closes at once when it holds nothing unsaved.
closes_unasked() {
  wmctrl -i -c "$WA"
  wait_for '! kill -0 "$A" 2>/dev/null' "$END_STATE_S" || fail "$1: A asked before closing (the tab stayed)"
}

start "$PB"
B=$LAST
wait_for '[ -n "$(window_of "$B")" ]' "$END_STATE_S" || fail "B's window did not come up"
WB=$(window_of "$B")
place "$WB" 970 0 940 700 || fail "B's window did not go to 970,0 at 940x700"

# By the tab menu.
printf 'gr\303\266\303\237e\r\nb\r\n' >"$PA/notes.txt"
start_a "$PA/notes.txt"
wait_for '[ "$(peer_files)" = 2 ]' "$END_STATE_S" || fail "the two peer files are not there"
type_in_a "typed"
sleep 0.5
move_by_menu beta
sleep 2
picture moved-by-menu
printf 'gr\303\266\303\237e\r\nb\r\ntyped' >"$OUT/expected-menu"
cmp -s "$PA/notes.txt" "$OUT/expected-menu" && fail "the moved text was saved before anybody saved it"
closes_unasked "the menu's move"
save_until "$WB" "$PA/notes.txt" "$OUT/expected-menu" "saving in B did not write the moved text"
echo "ok: the tab menu moved the unsaved text to B, which saved it exactly"

# By a drag onto B's window. Every case has a folder of its own: a folder's
# session would bring back the tabs of the case before and move this one.
PD="$SANDBOX/delta"
mkdir -p "$PD"
printf 'caf\303\251\r\n' >"$PD/drag.txt"
start_a "$PD/drag.txt"
type_in_a "dragged"
sleep 0.5
xdotool mousemove --sync 396 71 mousedown 1
for x in 420 480 600 800 1000 1200 1350 1400; do
  xdotool mousemove --sync "$x" 300
  sleep 0.15
done
sleep 0.5
picture drag-hover
xdotool mouseup 1
sleep 2
printf 'caf\303\251\r\ndragged' >"$OUT/expected-drag"
closes_unasked "the drag"
save_until "$WB" "$PD/drag.txt" "$OUT/expected-drag" "saving in B did not write the dragged text"
echo "ok: a drag onto B moved the unsaved text, which B saved exactly"
kill "$B"
wait_for '! kill -0 "$B" 2>/dev/null' "$END_STATE_S" || kill -9 "$B"

# Receivers written apart from ours: one that answers after the sender's
# deadline, one that answers in time while the tab is typed into.
for case in late edited; do
  delay=11
  [ "$case" = edited ] && delay=4
  : >"$OUT/takes-$case"
  "$PYTHON" "$HERE/../../../support/bus_peer.py" "$BUS" slow "$delay" "$OUT/takes-$case" &
  PY=$!
  PIDS="$PIDS $PY"
  mkdir -p "$SANDBOX/$case"
  printf 'x\r\n' >"$SANDBOX/$case/$case.txt"
  start_a "$SANDBOX/$case/$case.txt"
  type_in_a "one"
  sleep 0.5
  move_by_menu "$case"
  wait_for '[ -s "$OUT/takes-$case" ]' "$END_STATE_S" || fail "$case: the receiver got no take"
  [ "$case" = edited ] && type_in_a "two"
  sleep $((delay + 2))
  picture "after-$case"
  expected="x\r\none"
  [ "$case" = edited ] && expected="x\r\nonetwo"
  printf "$expected" >"$OUT/expected-$case"
  save_until "$WA" "$SANDBOX/$case/$case.txt" "$OUT/expected-$case" "$case: A lost its tab or text"
  closes_unasked "$case"
  kill "$PY"
  rm -f "$BUS/$PY.json"
  echo "ok: $case: the tab and its text stayed in A"
done

cleanup
exit 0
