#!/usr/bin/env bash
# What the README promises a newcomer, done the way one does it: clone the repository, `make run`
# with no display and a fresh HOME, see the glass start the host and show the desk, press Ctrl+C
# (SIGINT to the process group, as a terminal sends it), and see the glass end with status 0 and
# no host left.
#
#   newcomer_test.sh <repository> <artifacts folder>
#
# `make run` runs in a network namespace of its own (tests/private_network.sh), so port 8840 is
# the test's. That namespace has no network, so the packages come in before it: the checkout's
# npm folders are copied into the clone when its lock files are the same (else the clone's
# scripts/deps installs them), and the clone's `make build` builds everything from its sources.
# Every step is bounded and a failure names its step; whatever the test started is killed with
# SIGKILL and the clone removed, whether it passes or not.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
private_network="$here/../private_network.sh"

fail() {
  echo "newcomer: step \"$step\" failed: $*" >&2
  exit 1
}

# Prints the processes in the network namespace $1 but this script and the shell running this.
namespace_pids() {
  local pid
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$1" ] && echo "$pid"
  done
  return 0
}

# Prints the body of a 2xx answer to GET $1; fails on any other answer or after 5 s.
get() {
  timeout 5 node -e 'fetch(process.argv[1]).then(async (res) => {
    if (!res.ok) process.exit(1);
    process.stdout.write(await res.text());
  }, () => process.exit(1));' "$1"
}

# `make run` in the private namespace: up to the desk in the window, then Ctrl+C.
# Arguments: clone, HOME, artifacts folder, work folder.
inside() {
  local repo=$1 home=$2 artifacts=$3 work=$4
  local requests="$work/requests.log" log="$artifacts/make-run.log" shot="$repo/build/screenshots/run.png"
  readlink /proc/self/ns/net >"$work/netns"
  : >"$requests"

  step="make run: start"
  # Job control gives `make run` a process group of its own whose members take SIGINT as in a
  # terminal (without it a background job ignores SIGINT). The environment is a login's: no
  # display, the fresh HOME; the preload only records the host's requests.
  set -m
  (cd "$repo" && exec env -i PATH="$PATH" HOME="$home" USER="$(id -un)" LANG=C.UTF-8 \
    NODE_OPTIONS="--require $here/request_log.cjs" NEWCOMER_REQUEST_LOG="$requests" \
    make run) >"$log" 2>&1 &
  local make_pid=$!
  set +m

  step="make run: the glass starts the host and shows the desk"
  local deadline=$((SECONDS + 180)) desk_at=
  while :; do
    kill -0 "$make_pid" 2>/dev/null || fail "make run ended by itself; its output:
$(tail -30 "$log")"
    # The window's page fetched the desk's script and the script asked the host for data.
    if [ -z "$desk_at" ] && awk '/^GET \/app\.js/ { page = 1 } page && /^GET \/api\// { asked = 1 }
                                 END { exit !asked }' "$requests"; then
      desk_at=$(date +%s)
    fi
    # A screenshot taken after that, so it shows the desk.
    if [ -n "$desk_at" ] && [ -f "$shot" ] && (($(stat -c %Y "$shot") > desk_at)); then
      break
    fi
    ((SECONDS < deadline)) || fail "no desk within 180 s (requests to the host: $(tr '\n' ' ' <"$requests"));
screenshot: $([ -f "$shot" ] && echo "$shot" || echo none); make run's output:
$(tail -30 "$log")"
    sleep 1
  done
  cp "$shot" "$artifacts/run.png"
  grep -q '^run: look at .*/build/screenshots/run.png' "$log" || fail "make run does not say where its screenshot is"
  local answer
  answer=$(get http://127.0.0.1:8840/api/health) && [[ "$answer" == *'"ok":true'* ]] ||
    fail "/api/health does not answer ok: $answer"
  answer=$(get http://127.0.0.1:8840/) && [[ "$answer" == *'<script type="module" src="/app.js">'* ]] ||
    fail "the host does not serve the desk at /"
  local host
  host=$(pgrep -o -f -- "$repo/app/src/server.js") || fail "no host process of the clone runs"

  step="Ctrl+C: the glass ends with status 0 and no host is left"
  kill -INT -- "-$make_pid"
  deadline=$((SECONDS + 60))
  while kill -0 "$make_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "make run still runs 60 s after Ctrl+C; its output:
$(tail -20 "$log")"
    sleep 0.5
  done
  local status=0
  wait "$make_pid" || status=$?
  # make waits for its recipe, then ends by the SIGINT it got, as it always does on Ctrl+C.
  ((status == 130)) || fail "make ended with status $status, not by the Ctrl+C (130)"
  grep -qx 'run: the glass ended with status 0\.' "$log" || fail "the glass did not end with status 0:
$(tail -20 "$log")"
  # The glass sends the host SIGTERM as it ends; the host then closes and exits on its own.
  deadline=$((SECONDS + 10))
  while kill -0 "$host" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the host (pid $host) still runs 10 s after the glass ended"
    sleep 0.2
  done
  [ -z "$(ss -Hltn 'sport = :8840')" ] || fail "something still listens on port 8840"
  local netns left
  netns=$(cat "$work/netns")
  deadline=$((SECONDS + 10))
  while left=$(namespace_pids "$netns") && [ -n "$left" ]; do
    ((SECONDS < deadline)) || fail "still running after the glass ended: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
    sleep 0.5
  done
  echo "newcomer: the desk showed; Ctrl+C ended the glass with status 0 and left no host"
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
  exit 0
fi

(($# == 2)) || { echo "usage: newcomer_test.sh <repository> <artifacts folder>" >&2; exit 2; }
source_repo=$1
artifacts="$2/newcomer"
rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/newcomer.XXXXXX")
repo="$work/clone" home="$work/home"
mkdir -p "$home"

cleanup() {
  local netns
  netns=$(cat "$work/netns" 2>/dev/null || true)
  if [ -n "$netns" ]; then namespace_pids "$netns" | xargs -r kill -9 2>/dev/null || true; fi
  pgrep -f -- "$repo/" | xargs -r kill -9 2>/dev/null || true
  cp "$home/.local/share/corvane-vuvurezidud/host.log" "$artifacts/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Runs a step under a time limit: bounded NAME SECONDS LOG COMMAND...
bounded() {
  step=$1
  local seconds=$2 log=$3 status=0
  shift 3
  timeout -k 10 "$seconds" "$@" >"$log" 2>&1 || status=$?
  ((status == 124)) && fail "took longer than $seconds s; its output ends:
$(tail -30 "$log")"
  ((status == 0)) || fail "status $status; its output ends:
$(tail -30 "$log")"
}

# A login's environment with the fresh HOME and no display.
as_newcomer=(env -i PATH="$PATH" HOME="$home" USER="$(id -un)" LANG=C.UTF-8)

bounded "git clone" 120 "$artifacts/clone.log" git clone "$source_repo" "$repo"

step="packages"
for dir in app bench; do
  if [ -f "$source_repo/$dir/node_modules/.deps-stamp" ] &&
    cmp -s "$source_repo/$dir/package-lock.json" "$repo/$dir/package-lock.json"; then
    cp -r "$source_repo/$dir/node_modules" "$repo/$dir/node_modules"
    touch "$repo/$dir/node_modules/.deps-stamp"  # newer than the clone's lock file: installed
  fi
done
bounded "packages (the clone's scripts/deps)" 900 "$artifacts/deps.log" "${as_newcomer[@]}" "$repo/scripts/deps"
bounded "make build (the clone's own build)" 1500 "$artifacts/build.log" "${as_newcomer[@]}" make -C "$repo" build

# make run again runs deps and build first: both find everything done, so need no network.
step="make run in a network namespace of its own"
status=0
timeout -k 10 300 "$private_network" "$0" --inside "$repo" "$home" "$artifacts" "$work" || status=$?
((status == 124)) && fail "took longer than 300 s"
exit "$status"
