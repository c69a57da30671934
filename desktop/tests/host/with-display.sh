#!/bin/sh
# Runs a command on a private X display (Xvfb) with a small window manager (openbox).
# Usage: with-display.sh COMMAND [ARGS...]
# xvfb-run's search for a free display races with a parallel one, so each run starts its
# search at a number of its own; ctest also gives these tests the resource lock "display".
exec xvfb-run --auto-servernum --server-num=$(( $$ % 500 + 100 )) \
  --server-args="-screen 0 1600x1000x24 -nolisten tcp" \
  sh -c 'openbox --sm-disable >/dev/null 2>&1 & wm=$!; "$@"; status=$?; kill $wm 2>/dev/null; exit $status' \
  with-display "$@"
