#!/bin/sh
# The program under a real X server with a window manager:
#   1. velmora shows its 1280x720 main window, placed by the layer in the
#      centre of the work area, and ends with 0 when the window manager closes it;
#   2. the probe opens a second window through the layer, closes the main
#      window through the window channel, and the cascade ends it with 0;
#   3. the frameless second window is photographed and resized from its own
#      corner and moved from its title strip; the window manager maximises and
#      restores the main window, which reports each change; then the window
#      manager closes the main window and the cascade ends the probe with 0.
# Usage: under_xvfb.sh <velmora> <probe> <output folder>
set -u
VELMORA=$1
PROBE=$2
OUT=$3

. "$(dirname "$0")/../support/xvfb_session.sh"
# Pictures with xwd, never ImageMagick's import: import grabs the server, and a
# click or drag sent meanwhile can be lost.
picture() {
  command -v xwd >/dev/null && command -v pnmtopng >/dev/null || return 0
  xwd -silent "$@" 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$PICTURE" 2>/dev/null || true
}

mkdir -p "$OUT"

fail() {
  echo "FAIL: $*"
  cleanup
  exit 1
}

# Waits up to END_STATE_S for a visible window named $1; prints its id.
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

# Waits up to END_STATE_S for the process $1 to end and sets RC to its exit code
# ("killed" when it had to be stopped).
wait_exit() {
  if wait_for "! kill -0 $1 2>/dev/null" "$END_STATE_S"; then
    wait "$1"
    RC=$?
  else
    kill "$1" 2>/dev/null
    echo "stopped $1 after $END_STATE_S s"
    wait "$1"
    RC=killed
  fi
}

# Asks the window manager to close window $1 (Alt+F4 to the focused window);
# asks again when a busy server lost the key and the window is still shown.
close_by_wm() {
  n=0
  while [ "$n" -lt 3 ]; do
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    sleep 0.3
    xdotool key --clearmodifiers alt+F4
    sleep 2
    xdotool search --onlyvisible --name '.' 2>/dev/null | grep -qx "$1" || return 0
    n=$((n + 1))
  done
}

# Checks that the lines given after the log file appear in it in this order.
in_order() {
  log=$1
  shift
  awk -v want="$(printf '%s\n' "$@")" 'BEGIN { n = split(want, w, "\n"); k = 1 }
       k <= n && $0 == w[k] { k++ } END { exit (k <= n) }' "$log"
}

# 1. the program itself
"$VELMORA" >"$OUT/velmora.log" 2>&1 &
APP=$!
W=$(find_window '^velmora$') || fail "velmora showed no window (log: $OUT/velmora.log)"
eval "$(xdotool getwindowgeometry --shell "$W")"
[ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 720 ] || fail "main window is ${WIDTH}x${HEIGHT}, not 1280x720"
# The program makes the window at (10, 10); the layer then centres it on the
# display under the cursor before it is shown. The window manager's own
# placement would centre it too, so the position must come as our hint.
CX=$(((SCREEN_W - 1280) / 2))
CY=$(((SCREEN_H - 720) / 2))
[ "$X" = "$CX" ] && [ "$Y" = "$CY" ] || fail "main window is at ($X, $Y), not centred at ($CX, $CY)"
xprop -id "$W" WM_NORMAL_HINTS | grep -q "user specified location: $CX, $CY" ||
  fail "the centred position is not the window's own hint: $(xprop -id "$W" WM_NORMAL_HINTS)"
sleep 0.5
PICTURE="$OUT/velmora-main-window.png" picture -root
close_by_wm "$W"
wait_exit "$APP"
APP=
[ "$RC" = 0 ] || fail "velmora ended with '$RC' after its main window was closed"
echo "ok: velmora showed its main window and ended with 0"

# 2. the cascade from the window channel
"$PROBE" >"$OUT/probe.log" 2>&1 &
APP=$!
wait_exit "$APP"
APP=
[ "$RC" = 0 ] || fail "the probe ended with '$RC' (log: $OUT/probe.log)"
in_order "$OUT/probe.log" "windows 1,2" "opened 2" "closing main" "windows 1" "windows " "exit 0" ||
  fail "the probe's log is not the cascade: $(cat "$OUT/probe.log")"
echo "ok: the second window closed first and the process ended with 0"

# 3. the frameless second window, and a close from the window manager
PROBE_HOLD_MS=1 "$PROBE" >"$OUT/probe-hold.log" 2>&1 &
APP=$!
P=$(find_window '^pop-out$') || fail "no second window"
wait_for "grep -q '^opened 2$' '$OUT/probe-hold.log'" "$END_STATE_S"
sleep 0.5
PICTURE="$OUT/frameless-windows.png" picture -root
# Its own resize zone: drag the bottom-right corner by (100, 80).
eval "$(xdotool getwindowgeometry --shell "$P")"
W0=$WIDTH
H0=$HEIGHT
BX=$((X + WIDTH - 2))
BY=$((Y + HEIGHT - 2))
xdotool mousemove "$BX" "$BY" && sleep 0.2 && xdotool mousedown 1 && sleep 0.3
xdotool mousemove $((BX + 50)) $((BY + 40)) && sleep 0.3 && xdotool mousemove $((BX + 100)) $((BY + 80))
sleep 0.3 && xdotool mouseup 1 && sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$P")"
[ "$WIDTH" -gt "$W0" ] && [ "$HEIGHT" -gt "$H0" ] ||
  fail "the frameless window did not resize from its corner: ${W0}x${H0} -> ${WIDTH}x${HEIGHT}"
echo "ok: the frameless window resized from its corner to ${WIDTH}x${HEIGHT}"

# Its title strip (the probe's top 32 pixels) moves it by (120, 90).
X0=$X
Y0=$Y
xdotool mousemove $((X + 40)) $((Y + 10)) && sleep 0.2 && xdotool mousedown 1 && sleep 0.3
xdotool mousemove $((X + 100)) $((Y + 60)) && sleep 0.3 && xdotool mousemove $((X + 160)) $((Y + 100))
sleep 0.3 && xdotool mouseup 1 && sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$P")"
[ "$X" -gt "$X0" ] && [ "$Y" -gt "$Y0" ] || fail "the frameless window did not move from its title strip: ($X0, $Y0) -> ($X, $Y)"
echo "ok: the frameless window moved from its title strip to ($X, $Y)"
M=$(find_window '^velmora$') || fail "no main window"
# Maximised and restored by the window manager: each change reaches the
# application as "maximized" over the window channel.
if [ -f "$XDG_CONFIG_HOME/openbox/rc.xml" ]; then
  for want in true false; do
    n=0
    until grep -q "^maximized $want\$" "$OUT/probe-hold.log" || [ "$n" -ge 3 ]; do
      xdotool windowactivate --sync "$M" >/dev/null 2>&1
      sleep 0.3
      xdotool key --clearmodifiers super+Up
      sleep 1
      n=$((n + 1))
    done
    grep -q "^maximized $want\$" "$OUT/probe-hold.log" ||
      fail "maximising through the window manager did not report 'maximized $want': $(cat "$OUT/probe-hold.log")"
  done
  echo "ok: the window manager's maximise and restore reached the application"
fi
close_by_wm "$M"
wait_exit "$APP"
APP=
[ "$RC" = 0 ] || fail "the probe ended with '$RC' after the window manager closed its main window"
in_order "$OUT/probe-hold.log" "windows 1,2" "opened 2" "windows 1" "windows " "exit 0" ||
  fail "the window manager's close did not cascade: $(cat "$OUT/probe-hold.log")"
echo "ok: closing the main window from the window manager cascaded; screenshots in $OUT"
cleanup
exit 0
