# Sourced by the tests that run the program under a real X server with a window
# manager. It starts an X server of the caller's own (DISPLAY), then gives it a
# sandbox home (SANDBOX, HOME, the XDG folders), openbox with a
# key that toggles maximise (WM), APP for the caller's process, cleanup(),
# wait_for(), END_STATE_S and place(). Exits 77 (skipped) when a tool is missing.

for tool in Xvfb openbox xdotool xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/bootstrap installs it)"
    exit 77
  fi
done

SCREEN_W=1920
SCREEN_H=1080

export QT_QPA_PLATFORM=xcb
SANDBOX=$(mktemp -d)
chmod 700 "$SANDBOX"

# An X server of our own. It picks the display itself (-displayfd takes the first
# number it can lock), so tests that start together never race for one number as
# xvfb-run -a's look at the lock files lets them. DISPLAY is set once it takes
# connections.
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${SCREEN_W}x${SCREEN_H}x24" 3>"$SANDBOX/display" \
  >"$SANDBOX/xvfb.log" 2>&1 &
XVFB=$!
xvfb_until=$(($(date +%s) + 120))
until [ -s "$SANDBOX/display" ]; do
  if ! kill -0 "$XVFB" 2>/dev/null || [ "$(date +%s)" -ge "$xvfb_until" ]; then
    echo "FAIL: Xvfb did not start: $(cat "$SANDBOX/xvfb.log")"
    kill "$XVFB" 2>/dev/null
    rm -rf "$SANDBOX"
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(cat "$SANDBOX/display")"
export DISPLAY
export HOME="$SANDBOX/home" XDG_CONFIG_HOME="$SANDBOX/config" XDG_DATA_HOME="$SANDBOX/data" \
       XDG_CACHE_HOME="$SANDBOX/cache" XDG_RUNTIME_DIR="$SANDBOX/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The stock configuration plus a key that toggles the maximised state, so the
# window manager itself can maximise a window that has no title bar.
mkdir -p "$XDG_CONFIG_HOME/openbox"
if [ -f /etc/xdg/openbox/rc.xml ]; then
  sed 's|<keyboard>|<keyboard><keybind key="W-Up"><action name="ToggleMaximize"/></keybind>|' \
    /etc/xdg/openbox/rc.xml >"$XDG_CONFIG_HOME/openbox/rc.xml"
fi
openbox >"$SANDBOX/openbox.log" 2>&1 &
WM=$!
APP=
cleanup() {
  [ -n "$APP" ] && kill "$APP" 2>/dev/null
  kill "$WM" 2>/dev/null
  kill "$XVFB" 2>/dev/null
  rm -rf "$SANDBOX"
}
# A caller that ends another way takes its server with it.
trap 'kill "$XVFB" 2>/dev/null' EXIT

# How long an end state (a window up, a file written, a process ended) may take
# before a test gives up: one a sanitizer build on a busy eight-core machine
# meets. Waits end as soon as their state holds.
END_STATE_S=120

# Sets W to the visible window titled Velmora once there is one, up to END_STATE_S.
# Asked again and again: a search gives up (empty) when a window goes while it
# looks, as an earlier run's windows do, and a sanitizer build shows it late.
find_main_window() {
  until_s=$(($(date +%s) + END_STATE_S))
  while :; do
    W=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -1)
    [ -n "$W" ] && return 0
    [ "$(date +%s)" -ge "$until_s" ] && return 1
    sleep 0.1
  done
}

# Polls `$1` (a shell condition) every 0.1 s for at most $2 seconds.
wait_for() {
  wait_until=$(($(date +%s) + $2))
  until eval "$1"; do
    [ "$(date +%s)" -ge "$wait_until" ] && return 1
    sleep 0.1
  done
}

# Moves and sizes window $1 to x $2, y $3, $4 x $5 and waits until it is there
# (the callers click at fixed points of the screen), asking again meanwhile.
place() {
  place_until=$(($(date +%s) + END_STATE_S))
  until xdotool getwindowgeometry "$1" 2>/dev/null | tr '\n' ' ' |
    grep -q "Position: $2,$3 .*Geometry: $4x$5"; do
    [ "$(date +%s)" -ge "$place_until" ] && return 1
    wmctrl -i -r "$1" -e "0,$2,$3,$4,$5"
    sleep 0.3
  done
}

# A window manager that ended will not start: that is told at once, with its words.
if ! wait_for 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || ! kill -0 "$WM" 2>/dev/null' \
  "$END_STATE_S" || ! kill -0 "$WM" 2>/dev/null; then
  echo "FAIL: the window manager did not start on $DISPLAY: $(cat "$SANDBOX/openbox.log")"
  cleanup
  exit 1
fi
