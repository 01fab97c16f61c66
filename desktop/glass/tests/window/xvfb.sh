#!/usr/bin/env bash
# Runs a command against a fresh Xvfb display of its own, whatever DISPLAY says.
#   xvfb.sh <command> [args...]
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r number <"$fifo"
rm -f "$fifo"
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
DISPLAY=":$number" "$@"
