#!/bin/sh
# The program on a folder under a real X server with a window manager: its
# main window comes up titled "Velmora", the window manager's maximise and
# restore reach it, it resizes from its corner and its top edge, the
# caption's own button maximises it, and a close with a change unsaved, from
# the caption's button and from the window manager, asks first: saving from
# the question ends the process with 0 and the change on disk.
# Usage: startup_under_xvfb.sh <velmora> <output folder>
set -u
VELMORA=$1
OUT=$2

for tool in wmctrl xwd xwdtopnm pnmcut; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/bootstrap installs it)"
    exit 77
  fi
done
. "$(dirname "$0")/../support/xvfb_session.sh"
# Pictures with xwd, never ImageMagick's import: import grabs the server, and a
# click or drag sent meanwhile can be lost.
picture() {
  command -v xwd >/dev/null && command -v pnmtopng >/dev/null || return 0
  xwd -silent "$@" 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$PICTURE" 2>/dev/null || true
}

mkdir -p "$OUT"
PROJECT="$SANDBOX/project"
mkdir -p "$PROJECT/src"
printf 'print("hello")\n' >"$PROJECT/src/main.py"
printf '# project\n' >"$PROJECT/README.md"

fail() {
  echo "FAIL: $*"
  PICTURE="$OUT/failure.png" picture -root
  [ -f "$OUT/velmora.log" ] && tail -20 "$OUT/velmora.log"
  cleanup
  exit 1
}

"$VELMORA" "$PROJECT" >"$OUT/velmora.log" 2>&1 &
APP=$!
find_main_window || fail "no visible window titled Velmora"
TITLE=$(xprop -id "$W" _NET_WM_NAME | sed -n 's/.*= "\(.*\)"$/\1/p')
[ "$TITLE" = "Velmora" ] || fail "the window is titled '$TITLE'"
echo "ok: the main window is titled Velmora"

maximised() { xprop -id "$W" _NET_WM_STATE | grep -q '_NET_WM_STATE_MAXIMIZED_HORZ.*_NET_WM_STATE_MAXIMIZED_VERT\|_NET_WM_STATE_MAXIMIZED_VERT.*_NET_WM_STATE_MAXIMIZED_HORZ'; }
full_size() {
  eval "$(xdotool getwindowgeometry --shell "$W")"
  [ "$WIDTH" -ge $((SCREEN_W - 2)) ] && [ "$HEIGHT" -ge $((SCREEN_H - 80)) ]
}

# The window manager's own maximise and restore; a busy server may lose a key,
# so the key is sent again until the state shows or the deadline passes.
toggle_by_key() {
  want=$1
  deadline=$(($(date +%s) + END_STATE_S))
  while :; do
    xdotool windowactivate --sync "$W" >/dev/null 2>&1
    xdotool key --clearmodifiers super+Up
    if wait_for "$want" 3; then return 0; fi
    [ "$(date +%s)" -ge "$deadline" ] && return 1
  done
}
toggle_by_key 'maximised && full_size' || fail "super+Up did not maximise the window"
toggle_by_key '! maximised && ! full_size' || fail "super+Up did not restore the window"
echo "ok: the window manager maximised and restored the window"

# Drags from ($1, $2) by ($3, $4) until the condition $5 holds; a busy
# server may drop a press, so the drag is tried again until the deadline.
drag_until() {
  deadline=$(($(date +%s) + END_STATE_S))
  while :; do
    xdotool mousemove --sync "$1" "$2" mousedown 1
    xdotool mousemove --sync $(($1 + $3 / 2)) $(($2 + $4 / 2)) mousemove --sync $(($1 + $3)) $(($2 + $4))
    ok=1
    wait_for "$5" 2 || ok=0
    xdotool mouseup 1
    [ "$ok" = 1 ] && return 0
    [ "$(date +%s)" -ge "$deadline" ] && return 1
  done
}
size_now() { eval "$(xdotool getwindowgeometry --shell "$W")"; }

# The frameless window resizes from its edges: the bottom-right corner (the
# window manager's zone of the program) and the top (the application's strip).
size_now
W0=$WIDTH
H0=$HEIGHT
drag_until $((X + WIDTH - 2)) $((Y + HEIGHT - 2)) 100 80 'size_now; [ "$WIDTH" -gt "$W0" ] && [ "$HEIGHT" -gt "$H0" ]' ||
  fail "the window did not resize from its corner: ${W0}x${H0} -> ${WIDTH}x${HEIGHT}"
echo "ok: the window resized from its corner to ${WIDTH}x${HEIGHT}"
size_now
H0=$HEIGHT
drag_until $((X + WIDTH / 2)) $((Y + 2)) 0 -60 'size_now; [ "$HEIGHT" -gt "$H0" ]' ||
  fail "the window did not resize from its top edge: height $H0 -> $HEIGHT"
echo "ok: the window resized from its top edge to ${WIDTH}x${HEIGHT}"

# The caption's maximise button: the middle of the three buttons at the top
# right, 46 px each and 44 px high.
size_now
PICTURE="$OUT/startup-window.png" picture -id "$W"
deadline=$(($(date +%s) + END_STATE_S))
until maximised && full_size; do
  [ "$(date +%s)" -ge "$deadline" ] && fail "the caption's maximise button did not maximise the window"
  xdotool mousemove --sync $((X + WIDTH - 46 - 23)) $((Y + 22)) click 1
  wait_for 'maximised && full_size' 3
done
echo "ok: the caption's maximise button maximised the window"
PICTURE="$OUT/startup-window-maximised.png" picture -id "$W"

# A close from the window manager of a window without changes ends the
# program with 0, unasked.
# The key is sent again while the window still shows (a busy server may lose it).
deadline=$(($(date +%s) + END_STATE_S))
while kill -0 "$APP" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
  if xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | grep -qx "$W"; then
    xdotool windowactivate --sync "$W" >/dev/null 2>&1
    xdotool key --clearmodifiers alt+F4
  fi
  wait_for '! kill -0 "$APP" 2>/dev/null' 5 && break
done
kill -0 "$APP" 2>/dev/null && fail "velmora still runs after the window manager closed its window"
wait "$APP"
RC=$?
APP=
[ "$RC" = 0 ] || fail "velmora ended with $RC"
echo "ok: closing from the window manager ended velmora with 0"

# Opens main.py in a new velmora, saves a first edit (so the keys are known
# to reach the editor) and types a second one that stays unsaved.
start_with_change() {
  "$VELMORA" "$PROJECT/src/main.py" >>"$OUT/velmora.log" 2>&1 &
  APP=$!
  find_main_window || fail "no visible window titled Velmora"
  size_now
  deadline=$(($(date +%s) + END_STATE_S))
  until grep -q "$1" "$PROJECT/src/main.py"; do
    [ "$(date +%s)" -ge "$deadline" ] && fail "typing and Ctrl+S did not save main.py"
    xdotool windowactivate --sync "$W" >/dev/null 2>&1
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 3)) click 1
    xdotool key --clearmodifiers ctrl+End
    xdotool type --delay 20 "$1"
    xdotool key --clearmodifiers Return ctrl+s
    wait_for "grep -q '$1' '$PROJECT/src/main.py'" 5
  done
  xdotool type --delay 20 "$2"
}
# Answers the question with its Save button, which has the focus, until the
# program ends; a key sent before the question is up only adds a line.
save_from_question() {
  deadline=$(($(date +%s) + END_STATE_S))
  while kill -0 "$APP" 2>/dev/null; do
    [ "$(date +%s)" -ge "$deadline" ] && fail "velmora still runs after the question was answered with Save"
    xdotool key --clearmodifiers Return
    wait_for '! kill -0 "$APP" 2>/dev/null' 2
  done
  wait "$APP"
  RC=$?
  APP=
  [ "$RC" = 0 ] || fail "velmora ended with $RC"
  grep -q "$1" "$PROJECT/src/main.py" || fail "$2: the unsaved change was lost: $(cat "$PROJECT/src/main.py")"
}
shot() { PICTURE="$OUT/$1.png" picture -id "$W"; }

# A print of the middle of the window, where the question stands; the caret's
# line is above it.
middle() {
  xwd -silent -id "$W" 2>/dev/null | xwdtopnm 2>/dev/null |
    pnmcut -left $((WIDTH / 2 - 150)) -top $((HEIGHT / 2 - 40)) -width 300 -height 80 2>/dev/null | md5sum
}
# Waits until the middle of the window has shown the same print twice in a row
# (a fade has ended) that is (with "=") or is not (with "!=") `$2`.
settle() {
  deadline=$(($(date +%s) + END_STATE_S))
  last=
  while :; do
    now=$(middle)
    if [ "$now" = "$last" ] && [ "$now" "$1" "$2" ]; then
      return 0
    fi
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    last=$now
    sleep 0.2
  done
}

# The caption's close button, the last of the three. One Escape dismisses its
# question and typing goes on in the editor. A press there once started a
# resize from the right edge when the window's place on the screen was stale,
# and the window manager's resize took the keyboard until a key ended it; and
# the click gave the keyboard to the window's background, where it stayed
# once the question was gone.
start_with_change 'first = 1' 'caption = 2'
settle "!=" ""
BEFORE=$(middle)
xdotool mousemove --sync $((X + WIDTH - 23)) $((Y + 22)) click 1
settle "!=" "$BEFORE" || fail "the caption's close button showed no question"
shot close-question-caption
xdotool key --clearmodifiers Escape
settle "=" "$BEFORE" || { shot escape-kept-question; fail "Escape did not dismiss the question"; }
kill -0 "$APP" 2>/dev/null || fail "velmora ended on Escape"
xdotool type --delay 20 " after = 3"
xdotool key --clearmodifiers ctrl+s
wait_for "grep -q 'caption = 2 after = 3' '$PROJECT/src/main.py'" "$END_STATE_S" ||
  fail "after Escape, typing did not reach the editor: $(cat "$PROJECT/src/main.py")"
echo "ok: Escape dismissed the caption's close question and typing went on in the editor"
xdotool type --delay 20 " last = 4"
xdotool mousemove --sync $((X + WIDTH - 23)) $((Y + 22)) click 1
shot close-question-caption-again
save_from_question 'after = 3 last = 4' "the caption's close button"
echo "ok: the caption's close button asked about the change, saved it and ended velmora with 0"

# The window manager's close (WM_DELETE_WINDOW).
start_with_change 'second = 3' 'manager = 4'
wmctrl -i -c "$W"
shot close-question-window-manager
save_from_question 'manager = 4' "the window manager's close"
echo "ok: the window manager's close asked about the change, saved it and ended velmora with 0"
cleanup
exit 0
