#!/bin/sh
# A manual check, not a ctest: walks through the account, runners and updates
# in the running program, as a user would, against velmora_fake_service, and
# takes a screenshot at each step. It needs a build of its own, pointed at the
# fake service, so the suite cannot run it:
#
#   openssl ecparam -name prime256v1 -genkey -noout -out /tmp/walk-key.pem
#   openssl ec -in /tmp/walk-key.pem -pubout -out /tmp/walk-pub.pem
#   scripts/configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BENCH=OFF \
#     -DVELMORA_SERVICE_URL=http://127.0.0.1:47810 -DVELMORA_UPDATE_KEY=/tmp/walk-pub.pem
#   cmake --build build --target velmora velmora_fake_service -j3
#   WALK_KEY=/tmp/walk-key.pem THEME=tesselo-day tests/support/runner_walk.sh build /tmp/walk
#
# THEME is tesselo-night (the default) or tesselo-day. The steps: the update
# card at start-up and Later; the account button signs in through the browser
# (BROWSER is a script that fetches the page with curl and follows it to the
# loopback callback), out, and in by code (the approval dialog's "Open the
# page" approves it); the run-target chip picks "Build box"; F5 runs hello.sh
# there; Ctrl+Shift+` opens the runner's shell and a typed command runs;
# Source Control on a scratch workspace stages and commits with the runner's
# git; Settings > Runners shows "Add a runner", the invite dialog and takes an
# invite; "Velmora: Check for updates", then "Update and restart" with an
# unsaved tab asks first (Cancel keeps the program, Don't save installs: the
# fake installer writes its marker and the program starts again). Clicks are
# at fixed places in the 1280x720 window. Screenshots and logs go to the
# output folder; LOOK at the screenshots. Ends 1 when a check failed.
set -u
BUILD=$(cd "${1:?usage: runner_walk.sh <build folder> <output folder>}" && pwd)
mkdir -p "${2:?usage: runner_walk.sh <build folder> <output folder>}"
OUT=$(cd "$2" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
: "${WALK_KEY:?WALK_KEY names the private key whose public half the build was configured with}"
THEME=${THEME:-tesselo-night}
PORT=47810
if [ -z "${VELMORA_PRIVATE_BUS:-}" ]; then
  exec "$ROOT/scripts/with-keyring" "$0" "$@"
fi
. "$ROOT/tests/support/xvfb_session.sh"

VELMORA=$BUILD/bin/velmora
SERVICE=$BUILD/tests/support/fake_service/velmora_fake_service
FAILED=0
check() {  # check <what> <shell condition> [seconds]
  if wait_for "$2" "${3:-15}"; then echo "ok: $1"; else echo "FAIL: $1"; FAILED=1; fi
}
shot() { xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$OUT/$1.png" 2>/dev/null; }
# Clicks at x y of the window in its own pixels, then waits $3 s (1 by default).
at() { xdotool mousemove $((WX + $1)) $((WY + $2)) click 1; sleep "${3:-1}"; }
key() { xdotool key --clearmodifiers "$@"; sleep 0.8; }
type_text() { xdotool type --delay 30 "$1"; sleep 0.5; }
seen() { grep -q "$1" "$OUT/service.log"; }

rm -f "$OUT"/*.png "$OUT"/*.log "$OUT/marker"
"$SERVICE" --port $PORT --key "$WALK_KEY" --marker "$OUT/marker" >"$OUT/service.out" 2>"$OUT/service.log" &
SERVICE_PID=$!
check "the fake service listens" '[ -s "$OUT/service.out" ]' 10
RUNNER=$(sed -n 's/.*runner workspaces in \(.*\)\/default)$/\1/p' "$OUT/service.out")

# The user's browser: the service's pages send it on to the program's
# loopback callback, or approve a device code.
mkdir -p "$SANDBOX/bin"
cat >"$SANDBOX/bin/browser" <<EOF
#!/bin/sh
echo "open \$1" >>"$OUT/browser.log"
curl -sSL --max-time 20 "\$1" >>"$OUT/browser.log" 2>&1
EOF
chmod +x "$SANDBOX/bin/browser"
export BROWSER="$SANDBOX/bin/browser"

# A local git folder with a script to run, and an extension that runs shell
# scripts with sh.
P="$SANDBOX/project"
mkdir -p "$P"
(cd "$P" && git init -q -b main && git config user.email walker@example.com && git config user.name Walker &&
  printf 'echo hello from the runner in $PWD\necho ran > ran.txt\n' >hello.sh && printf '# notes\n' >notes.md &&
  git add -A && git commit -qm first)
PREFS="$XDG_DATA_HOME/Velmora/Velmora"
mkdir -p "$PREFS/extensions"
printf '{"registryUrl": "http://127.0.0.1:9/registry.json", "followSystemTheme": false, "themeId": "%s"}\n' \
  "$THEME" >"$PREFS/preferences.json"
python3 -c 'import json,sys; print(json.dumps({"manifest": json.load(open(sys.argv[1])), "files": {}, "source": None}))' \
  "$ROOT/tests/fixtures/run-packages/runners/velmora-extension.json" >"$PREFS/extensions/runners.json"

"$VELMORA" "$P" >"$OUT/velmora.log" 2>&1 &
APP=$!
check "the main window shows" '[ -n "$(xdotool search --onlyvisible --pid $APP 2>/dev/null | head -1)" ]' 40
W=$(xdotool search --onlyvisible --pid $APP | head -1)
eval "$(xdotool getwindowgeometry --shell "$W")"
WX=$X WY=$Y
xdotool windowactivate --sync "$W" 2>/dev/null
check "the start-up check finds the release" 'seen "GET /releases/index.json"'
sleep 3
shot 01-start-update-card
at 1046 631  # Later

# Account: browser, out, code.
at 25 618
shot 02-account-menu-signed-out
at 149 638 3
check "the browser's sign-in reaches the token exchange" 'seen "POST /api/auth/token"'
sleep 1
shot 03-account-button-signed-in
at 25 618
shot 04-account-menu-signed-in
at 115 676 2
check "sign out reaches the service" 'seen "POST /api/auth/logout"'
at 25 618
at 147 667 2
check "sign in by code asks for a code" 'seen "POST /api/device/code"'
shot 05-approval-dialog
at 760 486 4  # Open the page
check "the code is approved in the browser" 'grep -q Approved "$OUT/browser.log"'
sleep 2
shot 06-signed-in-by-code
check "the account token is kept in the keyring, not the preferences" '! grep -rqs tesselo-token-1 "$PREFS"' 1

# The run target, a run, the runner's shell.
at 979 706
shot 07-run-target-menu
at 1011 508 2
at 136 123 2  # hello.sh
key F5
check "F5 runs hello.sh on the runner" '[ -f "$RUNNER/project/ran.txt" ]'
sleep 1
shot 08-run-output
key ctrl+shift+grave
sleep 3
type_text 'echo typed-$((6*7)) | tee typed.txt'
key Return
check "a command typed in the runner's shell runs there" 'grep -qx typed-42 "$RUNNER/project/typed.txt" 2>/dev/null'
shot 09-runner-shell

# Source Control on a scratch workspace, with the runner's git.
key ctrl+shift+p
type_text 'Open scratch workspace'
key Return
sleep 3
key ctrl+shift+grave
sleep 3
type_text 'git init -q -b main && git config user.email walker@example.com && git config user.name Walker'
key Return
check "the runner's scratch folder is a repository" '[ -d "$RUNNER/browser/.git" ]'
# The git backend is chosen again when the runner changes.
at 25 668 2  # settings
at 836 473   # fold the bottom panel
at 768 114 2  # Runners
at 380 242 2  # This device
at 380 300 3  # Build box
at 25 167 3   # Source Control
shot 10-source-control-runner
at 310 214 3  # stage all
shot 11-staged
at 192 136
type_text 'First commit on the runner'
at 192 177 4
check "the commit is made by the runner's git" \
  '[ "$(git -C "$RUNNER/browser" log -1 --format=%s 2>/dev/null)" = "First commit on the runner" ]'
shot 12-committed

# Settings > Runners.
at 25 668 2
at 768 114 2
shot 13-runners-section
at 421 477 2
check "Add a runner asks for a one-time token" 'seen "POST /api/runners/tokens"'
shot 14-add-a-runner
at 858 555
at 840 300
shot 15-runner-menu
at 713 369 2
check "the invite dialog asks for a link" 'seen "POST /api/runners/build-box/invites"'
shot 16-invite-dialog
at 838 471
at 552 477 2
type_text 'https://tesselo.dev/invite/join-1'
at 778 406 3
check "the invite is taken" 'seen "POST /api/invites/join-1/accept"'
shot 17-runners-after-invite

# The update, with an unsaved tab.
at 403 71
at 603 216
type_text 'unsaved '
key ctrl+shift+p
type_text 'Check for updates'
key Return
sleep 3
shot 18-update-card
at 1156 631 3  # Update and restart
shot 19-asks-about-the-tab
at 738 398 3  # Cancel
check "Cancel keeps the program and installs nothing" 'kill -0 $APP && [ ! -e "$OUT/marker" ]' 2
at 1156 631 3
at 487 398  # Don't save
check "the signed installer runs once the program has ended" '[ -s "$OUT/marker" ] && ! kill -0 $APP 2>/dev/null' 30
check "the program starts again" '[ -n "$(xdotool search --onlyvisible --name Velmora 2>/dev/null | head -1)" ]' 40
sleep 3
shot 20-restarted
RESTARTED=$(xdotool search --onlyvisible --name Velmora 2>/dev/null | head -1)
[ -n "$RESTARTED" ] && APP=$(xdotool getwindowpid "$RESTARTED" 2>/dev/null)

kill "$SERVICE_PID" 2>/dev/null
cleanup
exit $FAILED
