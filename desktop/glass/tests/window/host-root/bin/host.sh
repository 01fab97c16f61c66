#!/usr/bin/env bash
# A stand-in host for the window tests: `start-app` starts a tiny health server in the background,
# as the real start script does. It logs to $GLASS_FIXTURE_LOG.
set -euo pipefail
case "${1:-}" in
  start-app)
    echo "start-app cwd=$(pwd -P) root=${VUVUREZIDUD_ROOT:-}" >>"$GLASS_FIXTURE_LOG"
    nohup node "$(dirname "$0")/../health-server.mjs" >/dev/null 2>&1 &
    ;;
  *)
    echo "usage: host.sh start-app" >&2
    exit 2
    ;;
esac
