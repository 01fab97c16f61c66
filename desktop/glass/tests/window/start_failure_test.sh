#!/usr/bin/env bash
# Without any display the application cannot be built: the glass says why on standard error,
# exits with status 101, and never reaches its setup hook (no host launch).
#   start_failure_test.sh <glass>
set -euo pipefail
glass=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
setup_env

status=0
env -u DISPLAY -u WAYLAND_DISPLAY VUVUREZIDUD_ROOT="$here/host-root" "$glass" 2>"$work/stderr" || status=$?
[ "$status" = 101 ] || fail "exit status $status, expected 101"
grep -q "^error while building transcriber: cannot open a display" "$work/stderr" ||
  fail "unexpected message: $(cat "$work/stderr")"
! grep -q start-app "$GLASS_FIXTURE_LOG" || fail "the host was launched although the application was not built"
echo ok
