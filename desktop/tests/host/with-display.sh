#!/bin/sh
# Runs a command on a private X display (Xvfb) with a small window manager (openbox).
# Usage: with-display.sh COMMAND [ARGS...]
exec xvfb-run --auto-servernum --server-args="-screen 0 1600x1000x24 -nolisten tcp" \
  sh -c 'openbox --sm-disable >/dev/null 2>&1 & wm=$!; "$@"; status=$?; kill $wm 2>/dev/null; exit $status' \
  with-display "$@"
