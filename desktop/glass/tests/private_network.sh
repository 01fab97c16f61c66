#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only a loopback device, so port 8840 is
# the command's own: no running host can answer it and nothing it starts can reach the outside.
# Root makes the namespace directly; any other user through a user namespace mapped to root.
set -euo pipefail
if (($# == 0)); then
  echo "usage: private_network.sh command [argument...]" >&2
  exit 2
fi
if [ "${GLASS_IN_PRIVATE_NETWORK:-}" != 1 ]; then
  as_root=(); [ "$(id -u)" = 0 ] || as_root=(--map-root-user)
  if ! unshare "${as_root[@]}" --net true 2>/dev/null; then
    echo "private_network: cannot make a network namespace (unshare ${as_root[*]} --net failed;" \
         "user namespaces may be off: sysctl kernel.unprivileged_userns_clone)" >&2
    exit 1
  fi
  GLASS_IN_PRIVATE_NETWORK=1 exec unshare "${as_root[@]}" --net "$0" "$@"
fi
ip link set lo up
unset GLASS_IN_PRIVATE_NETWORK
exec "$@"
