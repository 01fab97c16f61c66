#!/usr/bin/env bash
# The glass from start to exit under Xvfb, against a stand-in host on port 8840:
#  1. nothing listens at start: the glass launches bin/host.sh start-app, shows the splash page,
#     which hands over to the host's page; the window keeps its size, minimum, title and icon;
#     closing it through the window manager ends the glass with status 0 and terminates the host.
#  2. the host already listens at start: no launch, and the host outlives the glass; no remote
#     inspector starts although WEBKIT_INSPECTOR_HTTP_SERVER asks for one.
#   lifecycle_test.sh <glass> <close_window>
set -euo pipefail
glass=$1 close_window=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
setup_env
require_free_port 8840

root="$here/host-root"
log=$GLASS_FIXTURE_LOG

# 1. The glass starts the host and stops it at exit.
VUVUREZIDUD_ROOT="$root" "$glass" &
glass_pid=$!
wait_for_log "start-app cwd=$root root=$root\$"
wait_for_log "GET /api/health origin=vitre://localhost"   # the splash page runs
wait_for_log "GET /desk-loaded"                            # the host's page replaced it
window=$(main_window)
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p')
[ "$geometry" = 1280x820 ] || fail "window is $geometry, expected 1280x820"
xprop -id "$window" WM_NORMAL_HINTS | grep -q "minimum size: 960 by 640" ||
  fail "window minimum is not 960x640: $(xprop -id "$window" WM_NORMAL_HINTS)"
xprop -id "$window" _NET_WM_ICON | grep -q "Icon (32 x 32)" || fail "window has no 32x32 icon"
# The fixture page's own title is "Fixture desk": the window keeps the product's.
[ "$(xdotool getwindowname "$window")" = "$TITLE" ] || fail "window title changed"

"$close_window" "$window"
wait_exit "$glass_pid"
[ "$exit_status" = 0 ] || fail "glass exited with $exit_status after the window closed"
wait_for_log "SIGTERM" 5
sleep 0.2
require_free_port 8840
glass_pid=

# 2. A host that was already up is left running. Also: the remote inspector stays off even when
#    its variable asks for one.
: >"$log"
node "$root/health-server.mjs" &
wait_for_log "listening 8840"
inspector_port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" VUVUREZIDUD_ROOT="$root" "$glass" &
glass_pid=$!
wait_for_log "GET /desk-loaded"
! lsof -nP -iTCP:"$inspector_port" -sTCP:LISTEN -t >/dev/null || fail "a remote inspector listens on $inspector_port"
"$close_window" "$(main_window)"
wait_exit "$glass_pid"
[ "$exit_status" = 0 ] || fail "glass exited with $exit_status"
sleep 0.3
! grep -q "start-app" "$log" || fail "the start script ran although the host was up"
! grep -q "SIGTERM" "$log" || fail "the host that was already up was terminated"
lsof -nP -iTCP:8840 -sTCP:LISTEN -t >/dev/null || fail "the host is no longer listening"
echo "ok"
