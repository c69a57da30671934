#!/bin/sh
# The host cannot start without a display: one line on stderr and exit code 101.
set -u
err=$(mktemp)
env -u DISPLAY -u WAYLAND_DISPLAY "$1" 2>"$err"
status=$?
message=$(cat "$err")
rm -f "$err"
if [ "$status" -ne 101 ]; then
  echo "expected exit code 101, got $status"
  exit 1
fi
case "$message" in
  "error while running tavra desktop: "*) ;;
  *) echo "unexpected message: $message"; exit 1 ;;
esac
echo "ok: $message"
