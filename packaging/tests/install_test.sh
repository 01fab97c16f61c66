#!/usr/bin/env bash
# Installs the built package for real (apt-get resolves its Depends), starts it as the menu does
# under Xvfb with a fresh HOME in a private network namespace (run_installed.sh), removes it, and
# checks that no file of it is left outside the user's data folder. Root only: run as root, or
# this asks sudo without a password. Refuses when a package of that name is installed that this
# test did not install; removes what it installed even when a check fails.
#   install_test.sh <folder holding the .deb> <glass_close_window>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null && sudo -n true 2>/dev/null ||
    fail "installing a package needs root: run as root or allow sudo without a password"
  exec sudo -n "$0" "$@"
fi
source "$here/package_file.sh"
deb=$(realpath "$(package_file "$1")")
close_window=$(realpath "$2")
name=corvane-vuvurezidud
lib=/usr/lib/$name
# Written before the install, removed after the removal: a package found installed together with
# this mark is what an interrupted run of this test left behind.
mark=/var/tmp/$name-install-test.mark
export DEBIAN_FRONTEND=noninteractive
apt_get() { timeout 600 apt-get -o DPkg::Lock::Timeout=120 -y -q "$@"; }
package_status() { dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true; }

# The processes that run from the installed folder: ours, since the package is ours.
installed_pids() {
  local cmdline
  for cmdline in /proc/[0-9]*/cmdline; do
    [[ "$(tr '\0' ' ' 2>/dev/null <"$cmdline")" == *"$lib/"* ]] && { cmdline=${cmdline#/proc/}; echo "${cmdline%/cmdline}"; }
  done
  return 0
}

remove_package() {
  local pid
  for pid in $(installed_pids); do kill "$pid" 2>/dev/null || true; done
  case "$(package_status)" in
    "" | not-installed) ;;
    *) apt_get purge "$name" >/dev/null || echo "install_test: could not remove $name: run apt-get purge $name" >&2 ;;
  esac
  # What dpkg leaves in the program's folder was written by this test's runs.
  [ "$(package_status)" = installed ] || rm -rf "$lib"
  rm -f "$mark"
}

status=$(package_status)
if [ -n "$status" ] && [ "$status" != not-installed ]; then
  if [ -f "$mark" ]; then
    echo "install_test: removing the $name that an interrupted run of this test left installed"
    remove_package
  else
    fail "a package named $name is installed here ($status, version $(dpkg-query -W -f='${Version}' "$name")) that this test did not install; it installs and removes that package, so remove it first (apt-get remove $name) and run again"
  fi
fi

[ ! -e "$lib" ] || fail "$lib exists although no package $name is installed: files of an earlier install are left there; look at them, remove the folder and run again"

work=$(mktemp -d /tmp/package-install-XXXXXX)
chmod 755 "$work"
cleanup() {
  remove_package
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

# Every path outside the data folders, but for the package manager's own state and the logs.
snapshot() {
  find /usr /etc /opt /var -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache \
    -o -path /var/log -o -path /var/tmp -o -path /etc/ld.so.cache \) -prune -o -print 2>/dev/null | sort
}
snapshot >"$work/before"
dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | sed 's|/$||' | grep . | sort >"$work/package-paths"

touch "$mark"
cp "$deb" "$work/"   # apt's download user must be able to read it
apt_get install --no-install-recommends "$work/${deb##*/}" >"$work/apt.log" 2>&1 ||
  fail "apt-get install $deb failed: $(tail -20 "$work/apt.log")"
[ "$(package_status)" = installed ] || fail "$name is not installed after apt-get install"
[ "$(command -v corvane-vuvurezidud)" = /usr/bin/corvane-vuvurezidud ] || fail "corvane-vuvurezidud is not on PATH"

# The run: its own network (port 8840 is the product's) and display.
timeout 300 unshare -n "$here/../../desktop/glass/tests/window/xvfb.sh" \
  "$here/run_installed.sh" "$close_window" "$work/session" ||
  fail "the installed program did not pass its run (exit $?)"

# Nothing of the run lies in the installed folder: the host wrote only into the data folder.
dpkg -L "$name" | sort >"$work/installed-files"
find "$lib" | sort >"$work/lib-files"
extra=$(comm -13 "$work/installed-files" "$work/lib-files")
[ -z "$extra" ] || fail "files appeared in $lib while the program ran: $extra"
[ -f "$work/session/home/.local/share/$name/vuvurezidud.db" ] || fail "the host kept no database in the user's data folder"

apt_get remove "$name" >"$work/apt.log" 2>&1 || fail "apt-get remove $name failed: $(tail -20 "$work/apt.log")"
snapshot >"$work/after"
comm -13 "$work/before" "$work/after" >"$work/new-paths"
left=$( { grep -E 'corvane|vuvurezidud' "$work/new-paths" || true; comm -12 "$work/new-paths" "$work/package-paths"; } | sort -u)
[ -z "$left" ] || fail "apt-get remove left these behind: $left"
echo "ok"
