#!/bin/sh
# F5 from a fresh home: the program on a folder under a real X server opens a
# Python, a shell and a C++ file by quick open and runs each with F5, through
# the built-in package's runners and the programs on the search path. Each
# file writes a mark into the folder when it runs.
# Usage: run_under_xvfb.sh <velmora> <output folder>
set -u
VELMORA=$1
OUT=$2

for tool in xwd xwdtopnm pnmtopng python3 bash c++; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/bootstrap installs it)"
    exit 77
  fi
done
. "$(dirname "$0")/../support/xvfb_session.sh"

mkdir -p "$OUT"
PROJECT="$SANDBOX/project"
mkdir -p "$PROJECT"
printf 'open("ran-python", "w").write("hello from python")\n' >"$PROJECT/main.py"
printf 'echo "hello from the shell" >ran-shell\n' >"$PROJECT/script.sh"
printf '#include <cstdio>\nint main() { std::FILE* f = std::fopen("ran-cpp", "w"); std::fputs("hello from c++", f); }\n' \
  >"$PROJECT/hello.cpp"

fail() {
  echo "FAIL: $*"
  xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$OUT/failure.png" 2>/dev/null
  [ -f "$OUT/velmora.log" ] && tail -20 "$OUT/velmora.log"
  cleanup
  exit 1
}

"$VELMORA" "$PROJECT" >"$OUT/velmora.log" 2>&1 &
APP=$!
find_main_window || W=
[ -n "$W" ] || fail "no visible window titled Velmora"

# Opens $1 with quick open and presses F5 until the mark $2 is there; a busy
# server may lose a key, so the keys are sent again until the deadline.
run_file() {
  deadline=$(($(date +%s) + END_STATE_S))
  until [ -f "$PROJECT/$2" ]; do
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    xdotool windowactivate --sync "$W" >/dev/null 2>&1
    xdotool key --clearmodifiers Escape ctrl+p
    sleep 0.5
    xdotool type --delay 20 "$1"
    sleep 0.5
    xdotool key --clearmodifiers Return
    sleep 0.5
    xdotool key --clearmodifiers F5
    wait_for "[ -f '$PROJECT/$2' ]" 30
  done
}

run_file main.py ran-python || fail "F5 did not run main.py"
[ "$(cat "$PROJECT/ran-python")" = "hello from python" ] || fail "main.py wrote '$(cat "$PROJECT/ran-python")'"
echo "ok: F5 ran the Python file"
run_file script.sh ran-shell || fail "F5 did not run script.sh"
echo "ok: F5 ran the shell script"
run_file hello.cpp ran-cpp || fail "F5 did not compile and run hello.cpp"
[ "$(cat "$PROJECT/ran-cpp")" = "hello from c++" ] || fail "hello.cpp wrote '$(cat "$PROJECT/ran-cpp")'"
echo "ok: F5 compiled and ran the C++ file"
xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$OUT/ran.png" 2>/dev/null
cleanup
