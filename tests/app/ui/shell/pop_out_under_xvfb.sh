#!/bin/sh
# A tab popped out of the program's window under a real X server: its menu's
# "Open in New Window" opens a native window titled "main.py — project" with
# the pop-out bar, and the window manager's close of that window gives the tab
# back to the main window, which goes on running. Dragged onto the desktop, the
# tab opens in a window at the pointer. Closing the main window while the
# pop-out over it holds an unsaved change brings the main window forward with
# its question. A pop-out kept in the folder's session comes back at the next
# start within the window size limits.
# Usage: pop_out_under_xvfb.sh <velmora> <output folder>
set -u
VELMORA=$1
OUT=$2
for tool in wmctrl xwd; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/bootstrap installs it)"
    exit 77
  fi
done
. "$(dirname "$0")/../../../support/xvfb_session.sh"

mkdir -p "$OUT"
P="$SANDBOX/project"
mkdir -p "$P"
printf 'print(1)\n' >"$P/main.py"
picture() { xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$OUT/$1.png" 2>/dev/null || true; }
fail() {
  echo "FAIL: $*"
  picture failure
  wmctrl -lG
  cleanup
  exit 1
}
"$VELMORA" "$P/main.py" >"$OUT/velmora.log" 2>&1 &
APP=$!
popped() { wmctrl -l | grep -q ' main.py — project$'; }
wait_for '[ -n "$(wmctrl -lp | awk -v p="$APP" "\$3 == p")" ]' "$END_STATE_S" || fail "no main window"
W=$(wmctrl -lp | awk -v p="$APP" '$3 == p { print $1 }' | head -1)
place "$W" 0 0 940 700 || fail "the main window did not go to 0,0 at 940x700"
sleep 1.5
# The tab's menu at the first tab; "Open in New Window" 105 px right of and 247 px below the click.
# Asked again until the deadline: on a busy machine the menu can open after the click meant for it.
pop_by_menu() {
  deadline=$(($(date +%s) + END_STATE_S))
  until popped; do
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    xdotool key --clearmodifiers Escape
    xdotool windowactivate --sync "$W" >/dev/null 2>&1
    xdotool mousemove --sync 396 71 click 3
    sleep 1
    xdotool mousemove --sync 501 318 click 1
    wait_for popped 5
  done
}
pop_by_menu || fail "the tab menu opened no window titled 'main.py — project'"
sleep 1
picture popped-out
echo "ok: the tab opened in a window titled 'main.py — project'"
POP=$(wmctrl -l | grep ' main.py — project$' | awk '{ print $1 }')
wmctrl -i -c "$POP"
wait_for '! popped' "$END_STATE_S" || fail "the pop-out window did not close"
sleep 1
kill -0 "$APP" 2>/dev/null || fail "closing the pop-out ended the program"
[ "$(wmctrl -l | grep -c ' Velmora$')" = 1 ] || fail "the main window is gone"
picture docked
# Docked back: the tab's menu opens it in a window again.
pop_by_menu || fail "the tab did not come back to the main window"
echo "ok: closing the pop-out gave the tab back to the main window"
wmctrl -i -c "$(wmctrl -l | grep ' main.py — project$' | awk '{ print $1 }')"
wait_for '! popped' "$END_STATE_S" || fail "the pop-out window did not close again"
sleep 1

# The tab dragged onto the desktop: a window whose corner is 60 px left of and 16 px above the pointer.
# Dragged again until the deadline: a busy machine can miss the press or a move of the drag.
deadline=$(($(date +%s) + END_STATE_S))
until popped; do
  [ "$(date +%s)" -ge "$deadline" ] && fail "a drag onto the desktop opened no window"
  xdotool windowactivate --sync "$W" >/dev/null 2>&1
  xdotool mousemove --sync 396 71 mousedown 1
  for x in 420 500 700 900 1100 1300 1500; do
    xdotool mousemove --sync "$x" 900
    sleep 0.15
  done
  sleep 0.3
  xdotool mouseup 1
  wait_for popped 10
done
wait_for '[ "$(wmctrl -lG | grep " main.py — project$" | awk "{ print \$3, \$4 }")" = "1440 884" ]' "$END_STATE_S" ||
  fail "the dropped tab's window stands at $(wmctrl -lG | grep ' main.py — project$' | awk '{ print $3, $4 }')"
picture dropped-on-desktop
echo "ok: a tab dropped on the desktop opened at the pointer minus (60, 16)"

# The main window closed while the pop-out over it holds an unsaved change:
# the main window comes forward with its question, and Save there writes it.
POP=$(wmctrl -l | grep ' main.py — project$' | awk '{ print $1 }')
place "$POP" 0 0 900 650 || fail "the pop-out did not go over the main window"
deadline=$(($(date +%s) + END_STATE_S))
until grep -q 'first = 1' "$P/main.py"; do
  [ "$(date +%s)" -ge "$deadline" ] && fail "typing and Ctrl+S in the pop-out did not save main.py"
  xdotool windowactivate --sync "$POP" >/dev/null 2>&1
  xdotool mousemove --sync 450 300 click 1
  xdotool key --clearmodifiers ctrl+End
  xdotool type --delay 20 'first = 1'
  xdotool key --clearmodifiers Return ctrl+s
  wait_for "grep -q 'first = 1' '$P/main.py'" 5
done
xdotool type --delay 20 'unsaved = 2'
[ "$(xdotool getactivewindow)" = "$((POP))" ] || fail "the pop-out is not the active window"
wmctrl -i -c "$W"
wait_for '[ "$(xdotool getactivewindow)" = "$((W))" ]' "$END_STATE_S" ||
  fail "the main window did not come forward with its question (active: $(xdotool getactivewindow))"
picture close-question-over-pop-out
# Its Save button has the focus.
deadline=$(($(date +%s) + END_STATE_S))
while kill -0 "$APP" 2>/dev/null; do
  [ "$(date +%s)" -ge "$deadline" ] && fail "the close question over the pop-out was not answered by Save"
  xdotool key --clearmodifiers Return
  wait_for '! kill -0 "$APP" 2>/dev/null' 2
done
wait "$APP"
RC=$?
APP=
[ "$RC" = 0 ] || fail "velmora ended with $RC"
grep -q 'unsaved = 2' "$P/main.py" || fail "the pop-out's unsaved change was lost: $(cat "$P/main.py")"
echo "ok: the close question came up in front of the pop-out and Save kept its change"

# Closed with its pop-out open, the folder's session keeps the window; stored as 100 x 5000, it
# comes back at the next start no narrower than 320 and no taller than 3000.
PREFS="$XDG_DATA_HOME/Velmora/Velmora/preferences.json"
/usr/bin/python3 - "$PREFS" <<'PY' || fail "the session holds no pop-out window: $(cat "$PREFS")"
import json, sys
path = sys.argv[1]
stored = json.load(open(path))
sessions = json.loads(stored["folderSessions"])
windows = 0
for session in sessions.values():
    layout = json.loads(session["layout"])
    for window in layout["windows"]:
        window["width"], window["height"] = 100.0, 5000.0
        windows += 1
    session["layout"] = json.dumps(layout)
stored["folderSessions"] = json.dumps(sessions)
json.dump(stored, open(path, "w"))
sys.exit(0 if windows else 1)
PY
"$VELMORA" >>"$OUT/velmora.log" 2>&1 &
APP=$!
wait_for popped 40 || fail "the stored pop-out did not come back"
size() { wmctrl -lG | grep " main.py — project$" | awk '{ print $5, $6 }'; }
wait_for '[ "$(size)" = "320 3000" ]' "$END_STATE_S" || fail "the stored 100 x 5000 window opened at $(size)"
echo "ok: a pop-out stored as 100 x 5000 opened at 320 x 3000"
kill "$APP"
wait_for '! kill -0 "$APP" 2>/dev/null' "$END_STATE_S" || kill -9 "$APP"
APP=
cleanup
exit 0
