#!/bin/sh
# A download's progress notice under a real X server: the program installs an
# extension from a link to a local server that never ends its ".vsix", the
# notice says how far it is, and a real click on its Cancel ends the download
# (the server sees the connection close) while the program goes on.
# Usage: download_cancel_under_xvfb.sh <velmora> <output folder>
set -u
VELMORA=$1
OUT=$2

for tool in python3 wmctrl xwd xwdtopnm pnmtopng; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/bootstrap installs it)"
    exit 77
  fi
done
. "$(dirname "$0")/../support/xvfb_session.sh"

mkdir -p "$OUT"
PROJECT="$SANDBOX/project"
mkdir -p "$PROJECT"
printf 'notes\n' >"$PROJECT/notes.txt"
SERVED="$SANDBOX/served.log"
: >"$SERVED"
SERVER=

picture() {
  xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$1" 2>/dev/null || true
}
fail() {
  echo "FAIL: $*"
  picture "$OUT/failure.png"
  [ -f "$OUT/velmora.log" ] && tail -20 "$OUT/velmora.log"
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  cleanup
  exit 1
}

# The endless package: 64 KiB at a time, with no length, until the client goes.
python3 - "$SERVED" <<'PYEOF' &
import http.server, socketserver, sys, time
log = open(sys.argv[1], "a", buffering=1)
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        sent = 0
        log.write("start\n")
        try:
            while True:
                self.wfile.write(b"x" * 65536)
                sent += 65536
                time.sleep(0.02)
        except (BrokenPipeError, ConnectionResetError):
            log.write("closed %d\n" % sent)
    def log_message(self, *args):
        pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
log.write("port %d\n" % server.server_address[1])
server.serve_forever()
PYEOF
SERVER=$!
wait_for "grep -q '^port ' '$SERVED'" 30 || fail "the package server did not start"
PORT=$(sed -n 's/^port //p' "$SERVED")

"$VELMORA" "$PROJECT" >"$OUT/velmora.log" 2>&1 &
APP=$!
find_main_window || fail "no visible window titled Velmora"
place "$W" 0 0 1280 800 || fail "the window did not take its place"

# The install command from the palette, "From a link" (the first choice), the link.
deadline=$(($(date +%s) + END_STATE_S))
until grep -q '^start$' "$SERVED"; do
  [ "$(date +%s)" -ge "$deadline" ] && fail "the install from a link never reached the server"
  xdotool windowactivate --sync "$W" >/dev/null 2>&1
  xdotool key --clearmodifiers Escape Escape ctrl+shift+p
  sleep 0.5
  xdotool type --delay 20 "Install from a link"
  sleep 0.5
  xdotool key --clearmodifiers Return
  sleep 1
  xdotool key --clearmodifiers Return
  sleep 1
  xdotool type --delay 10 "http://127.0.0.1:$PORT/endless.vsix"
  xdotool key --clearmodifiers Return
  wait_for "grep -q '^start$' '$SERVED'" 10
done

# The notice stands at the bottom right, 6 px in and 40 px up; its button 46 px in from its
# left, below one line of text: clicked there until the server sees the download end.
eval "$(xdotool getwindowgeometry --shell "$W")"
BX=$((X + WIDTH - 6 - 388 + 46 + 24))
BY=$((Y + HEIGHT - 40 - 92 + 46 + 14))
sleep 3
picture "$OUT/download-notice.png"
# The package's 256 MB cap also ends a download: the click must come first.
grep -q '^closed ' "$SERVED" && fail "the download ended before the click: $(cat "$SERVED" | tail -1)"
deadline=$(($(date +%s) + END_STATE_S))
until grep -q '^closed ' "$SERVED"; do
  [ "$(date +%s)" -ge "$deadline" ] && fail "a click on the notice's Cancel did not end the download"
  xdotool mousemove --sync "$BX" "$BY"
  sleep 0.3
  xdotool click 1
  wait_for "grep -q '^closed ' '$SERVED'" 5
done
SENT=$(sed -n 's/^closed //p' "$SERVED" | head -1)
[ "$SENT" -lt 268435456 ] || fail "the download ended at its cap ($SENT bytes), not at the click"
echo "ok: a real click on the progress notice's Cancel ended the download after $SENT bytes"
kill -0 "$APP" 2>/dev/null || fail "the program ended"
sleep 1
picture "$OUT/download-cancelled.png"
kill "$SERVER" 2>/dev/null
cleanup
exit 0
