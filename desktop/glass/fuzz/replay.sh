#!/usr/bin/env bash
# Runs a fuzz target once over every file of the given folders (seeds and kept crashes).
set -euo pipefail
target=$1
shift
mapfile -t files < <(find "$@" -type f 2>/dev/null | sort)
if ((${#files[@]} == 0)); then
  echo "replay: no files in $*" >&2
  exit 1
fi
exec "$target" -rss_limit_mb=2048 -timeout=10 "${files[@]}"
