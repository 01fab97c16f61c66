#!/usr/bin/env bash
# The local transcription host.
#   start-app               start it in the background (returns at once; nothing to do if the
#                           port answers already); its output goes to host.log in the data folder
#   stop                    stop the host started from this data folder
#   status                  tell whether the host answers
#   add-member HANDLE [NAME]  add a member to the workspace and print a first password
#   prints                  list the voice prints of the house bank (name, samples, source)
#   forget-print NAME       remove the voice print of that name, at once and for good
# Settings: VUVUREZIDUD_DATA (data folder), VUVUREZIDUD_PORT (8840), VUVUREZIDUD_UPLOAD_LIMIT
# (bytes), VUVUREZIDUD_GATE_LOOPBACK (on: this machine must sign in too).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=${VUVUREZIDUD_PORT:-8840}

answers() {
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

data_dir() {
  node "$root/app/src/cli.js" data-dir
}

# The pid the host wrote when it began to listen, if that process is still our host.
host_pid() {
  local file pid
  file="$(data_dir)/host.pid"
  [ -f "$file" ] || return 1
  pid=$(<"$file")
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'app/src/server.js' || return 1
  echo "$pid"
}

case "${1:-}" in
  start-app)
    answers && exit 0
    data=$(data_dir)
    mkdir -p -m 700 "$data"
    cd "$root"
    setsid nohup node "$root/app/src/server.js" >>"$data/host.log" 2>&1 </dev/null &
    ;;
  stop)
    if pid=$(host_pid); then
      kill "$pid"
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || exit 0
        sleep 0.1
      done
      echo "host.sh: the host (pid $pid) did not stop within 5 s" >&2
      exit 1
    fi
    echo "host.sh: no host of this data folder is running"
    ;;
  status)
    if answers; then
      if pid=$(host_pid); then echo "up on 127.0.0.1:$port (pid $pid)"; else echo "up on 127.0.0.1:$port"; fi
    else
      echo "down (nothing answers on 127.0.0.1:$port)"
      exit 3
    fi
    ;;
  add-member | prints | forget-print)
    exec node "$root/app/src/cli.js" "$@"
    ;;
  *)
    echo "usage: bin/host.sh start-app | stop | status | add-member HANDLE [DISPLAY NAME] | prints | forget-print NAME" >&2
    exit 2
    ;;
esac
