# Shared by the window tests (sourced). Each test runs the glass under its own Xvfb (xvfb.sh)
# with HOME and XDG_* in a temporary folder, and watches the stand-in host's request log.

set -euo pipefail
TITLE="Corvane Vuvurezidud Pro"

fail() {
  echo "FAIL: $*" >&2
  [ -f "${GLASS_FIXTURE_LOG:-}" ] && { echo "--- host log" >&2; cat "$GLASS_FIXTURE_LOG" >&2; }
  exit 1
}

# A temporary home for the glass and WebKit, removed at exit along with anything still running.
setup_env() {
  work=$(mktemp -d /tmp/glass-window-XXXXXX)
  mkdir -p "$work"/{home,cache,data,config,runtime}
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
  export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
  export GSK_RENDERER=cairo WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
  export GLASS_FIXTURE_LOG="$work/host.log"
  : >"$GLASS_FIXTURE_LOG"
  trap cleanup EXIT
}

cleanup() {
  local pid
  for pid in ${glass_pid:-} $(host_pids); do kill "$pid" 2>/dev/null || true; done
  [ -n "${GLASS_KEEP_LOG:-}" ] && cp "$GLASS_FIXTURE_LOG" "$GLASS_KEEP_LOG"
  rm -rf "$work" 2>/dev/null || true
}

# Pids of the stand-in hosts this test started (each logs "listening <port> pid=<pid>").
host_pids() {
  [ -f "${GLASS_FIXTURE_LOG:-}" ] && sed -n 's/.* listening [0-9]* pid=\([0-9]*\)$/\1/p' "$GLASS_FIXTURE_LOG"
}

require_free_port() {
  if lsof -nP -iTCP:"$1" -sTCP:LISTEN -t >/dev/null 2>&1; then
    fail "port $1 is in use; stop whatever listens there and run again"
  fi
}

# Waits until the host log holds a line matching the pattern.
wait_for_log() {
  local pattern=$1 seconds=${2:-90} i
  for ((i = 0; i < seconds * 20; i++)); do
    grep -qE "$pattern" "$GLASS_FIXTURE_LOG" && return 0
    sleep 0.05
  done
  fail "no \"$pattern\" in the host log after ${seconds}s"
}

# The main window's X id: the mapped window with the product's title. Asked again for a while:
# the page's requests race the window's mapping, and a search can miss while windows come and go.
main_window() {
  local id i
  for ((i = 0; i < 150; i++)); do
    id=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  fail "no visible window titled \"$TITLE\" after 15s; windows: $(xwininfo -root -tree 2>&1 | grep -v '(has no name)' | head -40)"
}

# Waits for the glass to end; its exit status is then in $exit_status.
wait_exit() {
  local pid=$1 seconds=${2:-30} i
  for ((i = 0; i < seconds * 20; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      exit_status=0
      wait "$pid" || exit_status=$?
      return
    fi
    sleep 0.05
  done
  fail "the glass did not end within ${seconds}s"
}
