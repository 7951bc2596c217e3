#!/bin/sh
# Files dragged from another program onto the running window, through the X
# server's own drag and drop: a GTK 3 source offers two files (a blank and
# non-ASCII letters in their names) and a folder; xdotool drags them onto the
# explorer's free space, which copies them into the workspace root. Then an
# in-program drag with the same pointer moves a view into the editor area.
# Usage: drop_under_xvfb.sh <velmora> <output folder>
set -u
VELMORA=$1
OUT=$2

. "$(dirname "$0")/../support/xvfb_session.sh"
mkdir -p "$OUT"
SOURCE_SCRIPT="$(dirname "$0")/gtk_drag_source.py"

fail() {
  echo "FAIL: $*"
  [ -n "${GTK:-}" ] && kill "$GTK" 2>/dev/null
  cleanup
  exit 1
}

# Debian's python3 holds python3-gi; another python3 may come first on PATH.
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
if ! "$PY" -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' 2>/dev/null; then
  echo "SKIP: python3-gi with GTK 3 is not installed (scripts/bootstrap installs it)"
  cleanup
  exit 77
fi

find_window() {
  until_s=$(($(date +%s) + END_STATE_S))
  while :; do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    if [ -n "$w" ]; then
      echo "$w"
      return 0
    fi
    [ "$(date +%s)" -ge "$until_s" ] && return 1
    sleep 0.1
  done
}

WS="$SANDBOX/workspace"
FROM="$SANDBOX/outside"
mkdir -p "$WS" "$FROM/dir with space"
printf 'blank\n' >"$FROM/a b.txt"
printf 'letters\n' >"$FROM/résumé 日本.txt"
printf 'inner\n' >"$FROM/dir with space/inner.txt"
printf 'kept\n' >"$WS/kept.txt"

"$VELMORA" "$WS" >"$OUT/velmora.log" 2>&1 &
APP=$!
W=$(find_window '^velmora$') || fail "velmora showed no window (log: $OUT/velmora.log)"
# The window takes part in drag and drop once the X server knows it as a drop target.
wait_for 'xprop -id "$W" XdndAware 2>/dev/null | grep -q " = "' "$END_STATE_S" ||
  fail "the window never became a drop target: $(xprop -id "$W" XdndAware 2>&1)"

"$PY" "$SOURCE_SCRIPT" "$FROM/a b.txt" "$FROM/résumé 日本.txt" "$FROM/dir with space" >"$OUT/source.log" 2>&1 &
GTK=$!
S=$(find_window '^drag-source$') || fail "the drag source showed no window: $(cat "$OUT/source.log")"
# Beside the program's window, so that neither covers the other.
xdotool windowmove "$S" 1660 80
sleep 1

eval "$(xdotool getwindowgeometry --shell "$W")"
# The explorer's free space: right of the 52-px activity bar, below the rows.
TX=$((X + 170))
TY=$((Y + HEIGHT - 120))
eval "$(xdotool getwindowgeometry --shell "$S")"
SX=$((X + WIDTH / 2))
SY=$((Y + HEIGHT / 2))

arrived() {
  [ -f "$WS/a b.txt" ] && [ -f "$WS/résumé 日本.txt" ] && [ -f "$WS/dir with space/inner.txt" ]
}

# One drag from the source to the target. A loaded machine can leave either
# side too late for the other (a drag that starts after the pointer stopped
# sends no position), so a drag that brought nothing is tried again.
drag_once() {
  begun=$(grep -c '^drag-begin$' "$OUT/source.log")
  xdotool mousemove "$SX" "$SY" && sleep 0.3 && xdotool mousedown 1 && sleep 0.3
  # Past GTK's drag threshold first, and on once GTK says the drag began.
  xdotool mousemove $((SX - 20)) $((SY + 10))
  if ! wait_for '[ "$(grep -c "^drag-begin$" "$OUT/source.log")" -gt "$begun" ]' 10; then
    xdotool mouseup 1
    return 1
  fi
  i=1
  while [ "$i" -le 10 ]; do
    xdotool mousemove $((SX - 20 + (TX - SX + 20) * i / 10)) $((SY + 10 + (TY - SY - 10) * i / 10))
    sleep 0.15
    i=$((i + 1))
  done
  # A few small moves over the target, so that its answers come in before the release.
  for d in 3 0 3 0; do
    xdotool mousemove $((TX + d)) $((TY + d))
    sleep 0.3
  done
  # xwd, not import: import grabs the server, which stalls the drag's messages.
  command -v xwd >/dev/null 2>&1 && xwd -root -silent >"$OUT/dragging-files.xwd"
  xdotool mouseup 1
  wait_for arrived 10
}

attempt=1
until drag_once; do
  [ "$attempt" -ge 3 ] && xwininfo -root -tree >"$OUT/windows.txt" 2>&1 && xdotool getmouselocation >>"$OUT/windows.txt" 2>&1
  [ "$attempt" -ge 3 ] &&
    fail "the dropped files did not arrive in the workspace: $(ls -la "$WS"), source: $(cat "$OUT/source.log")"
  attempt=$((attempt + 1))
done
[ "$(cat "$WS/a b.txt")" = blank ] || fail "a b.txt holds '$(cat "$WS/a b.txt")'"
[ "$(cat "$WS/résumé 日本.txt")" = letters ] || fail "the non-ASCII file holds something else"
[ "$(cat "$WS/kept.txt")" = kept ] || fail "a file already there changed"
[ ! -e "$SANDBOX/a b.txt" ] || fail "a file landed outside the workspace"
echo "ok: two files and a folder dragged from GTK landed in the workspace root"
if [ -f "$OUT/dragging-files.xwd" ] && convert xwd:"$OUT/dragging-files.xwd" "$OUT/dragging-files.png" 2>/dev/null; then
  rm -f "$OUT/dragging-files.xwd"
fi

# An in-program drag with the real pointer: the search view's activity-bar
# button dragged into the middle of the editor area moves the view there,
# which the saved layout shows.
eval "$(xdotool getwindowgeometry --shell "$W")"
BX=$((X + 26))
BY=$((Y + 44 + 4 + 52 + 26))
EX=$((X + 640))
EY=$((Y + 380))
xdotool mousemove "$BX" "$BY" && sleep 0.3 && xdotool mousedown 1 && sleep 0.2
i=1
while [ "$i" -le 8 ]; do
  xdotool mousemove $((BX + (EX - BX) * i / 8)) $((BY + (EY - BY) * i / 8))
  sleep 0.1
  i=$((i + 1))
done
sleep 0.3
xdotool mouseup 1
search_in_editor() {
  "$PY" - "$XDG_DATA_HOME" <<'PYEOF'
import glob, json, sys
for path in glob.glob(sys.argv[1] + "/**/preferences.json", recursive=True):
    layout = json.loads(json.load(open(path)).get("layout") or "{}")
    if "view:search" in json.dumps(layout.get("editor")):
        sys.exit(0)
sys.exit(1)
PYEOF
}
wait_for search_in_editor 10 ||
  fail "the search view dragged from the activity bar did not reach the editor area: $(find "$XDG_DATA_HOME" -name preferences.json -exec cat {} \;)"
echo "ok: the search view dragged from the activity bar with the real pointer moved into the editor area"

kill "$GTK" 2>/dev/null
cleanup
exit 0
