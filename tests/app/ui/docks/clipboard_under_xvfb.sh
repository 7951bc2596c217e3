#!/bin/sh
# The explorer's clipboard entries under a real X server, read back by xclip.
# Usage: clipboard_under_xvfb.sh <velmora_ui_docks_test>
set -u
for tool in xvfb-run xclip; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/bootstrap installs it)"
    exit 77
  fi
done
exec xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb "$1" --gtest_filter='ExplorerMenuClipboard.*'
