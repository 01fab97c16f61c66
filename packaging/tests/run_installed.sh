#!/usr/bin/env bash
# The installed program's run, inside a private network namespace on an Xvfb display of its own
# (install_test.sh starts it): started from the desktop entry's command with a fresh HOME and a
# bare environment, as a menu would, it shows its window with the icon found by name, starts the
# installed host, which keeps its data in the user's data folder and serves the desk from the
# installed tree; closing the window ends the program and stops the host.
#   run_installed.sh <glass_close_window> <work folder>
set -euo pipefail
close_window=$1 work=$2
glass_tests=$(cd "$(dirname "$0")/../../desktop/glass/tests/window" && pwd)
source "$glass_tests/lib.sh"   # fail (shows GLASS_FIXTURE_LOG), main_window, wait_exit, TITLE
lib=/usr/lib/corvane-vuvurezidud
entry=/usr/share/applications/com.corvane.vuvurezidud.desktop
ip link set lo up
require_free_port 8840

home=$work/home
data=$home/.local/share/corvane-vuvurezidud
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
export GLASS_FIXTURE_LOG=$data/host.log
glass_pid=
host_pid=
# The network namespace is this run's own: whatever listens on 8840 in it is a host it started.
cleanup() {
  local pid
  for pid in $glass_pid $host_pid $(lsof -nP -iTCP:8840 -sTCP:LISTEN -t 2>/dev/null); do
    kill "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

command=$(sed -n 's/^Exec=//p' "$entry")
[[ "$command" != *%* ]] || fail "the entry's command takes arguments ($command); this run gives none"
env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$work/runtime" \
  GSK_RENDERER=cairo WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 $command &
glass_pid=$!

window=$(main_window)
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
# (xprop's output is read whole: a grep -q that stops early would cut it off with SIGPIPE)
class=$(xprop -id "$window" WM_CLASS)
[[ "$class" == *"\"$wm_class\""* ]] || fail "the window's class is not the entry's StartupWMClass $wm_class: $class"
# The compiled-in icon is 32x32 only: a 128x128 one comes from the icon theme, found by name.
icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9x ]*)' | tr '\n' ' ')
[[ "$icons" == *"Icon (128 x 128)"* ]] || fail "the window's icon is not the theme's: $icons"

# The host is the installed one, with its data in the user's data folder.
for _ in $(seq 150); do
  host_pid=$(lsof -nP -iTCP:8840 -sTCP:LISTEN -t 2>/dev/null | head -1 || true)
  [ -n "$host_pid" ] && break
  sleep 0.1
done
[ -n "$host_pid" ] || fail "nothing listens on 127.0.0.1:8840 15 s after the start"
host_command=$(tr '\0' ' ' <"/proc/$host_pid/cmdline")
[[ "$host_command" == *"$lib/app/src/server.js"* ]] || fail "the host on port 8840 is not the installed one: $host_command"
for _ in $(seq 50); do [ -f "$data/host.pid" ] && break; sleep 0.1; done
[ "$(cat "$data/host.pid" 2>/dev/null)" = "$host_pid" ] || fail "no host.pid of the host in $data"
node -e 'fetch("http://127.0.0.1:8840/").then((r) => r.text()).then((t) => process.stdout.write(t))' >"$work/desk.html"
cmp -s "$work/desk.html" "$lib/app/public/index.html" || fail "the host does not serve the installed desk page"

# The window left the splash page for the desk: WebKit cached the desk's script from the host.
# (WebKit keeps its cache under the program's name, which is also the window's class.)
cache=$home/.cache/$wm_class/WebKitCache
for _ in $(seq 300); do
  grep -rqs "127.0.0.1:8840/app.js" "$cache" && break
  sleep 0.1
done
grep -rqs "127.0.0.1:8840/app.js" "$cache" || fail "the window did not load the desk from the host within 30 s"

"$close_window" "$window"
wait_exit "$glass_pid"
[ "$exit_status" = 0 ] || fail "the program exited with $exit_status after its window closed"
glass_pid=
for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$host_pid" 2>/dev/null || fail "the host (pid $host_pid) still runs 5 s after the window closed"
host_pid=
require_free_port 8840
[ ! -e "$data/host.pid" ] || fail "the stopped host left $data/host.pid"
echo "ok"
