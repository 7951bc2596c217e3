#!/bin/sh
# The explorer's clipboard entries under a real X server, read back by xclip.
# Usage: clipboard_under_xvfb.sh <velmora_ui_docks_test>
set -u
if ! command -v xclip >/dev/null 2>&1; then
  echo "SKIP: xclip is not installed (scripts/bootstrap installs it)"
  exit 77
fi
TEST=$1
. "$(dirname "$0")/../../../support/xvfb_session.sh"
"$TEST" --gtest_filter='ExplorerMenuClipboard.*'
status=$?
cleanup
exit "$status"
