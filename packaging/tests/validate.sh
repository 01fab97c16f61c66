#!/usr/bin/env bash
# Checks the built package: its layout, its dependencies, and the verdicts of desktop-file-validate,
# appstreamcli and lintian (any error or warning fails; lintian's pedantic notes are shown only).
#   validate.sh <folder holding the .deb>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/package_file.sh"
deb=$(package_file "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/package-validate-XXXXXX)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
lib=usr/lib/corvane-vuvurezidud
app_id=com.corvane.vuvurezidud

# Everything the program needs lies in its own folder; the desktop files are named by the id.
for path in usr/bin/corvane-vuvurezidud "$lib/corvane-transcriber" "$lib/bin/host.sh" \
  "$lib/app/package.json" "$lib/app/src/server.js" "$lib/app/src/speech/pipeline.js" \
  "$lib/app/public/index.html" "$lib/app/public/app.js" "$lib/app/public/app.css" \
  "$lib/app/public/splash.html" "$lib/app/node_modules/busboy/package.json" \
  "$lib/app/node_modules/better-sqlite3/build/Release/better_sqlite3.node" \
  "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
  "usr/share/icons/hicolor/32x32/apps/$app_id.png" "usr/share/icons/hicolor/128x128/apps/$app_id.png" \
  "usr/share/icons/hicolor/512x512/apps/$app_id.png" usr/share/man/man1/corvane-vuvurezidud.1.gz \
  usr/share/doc/corvane-vuvurezidud/copyright; do
  [ -e "$work/root/$path" ] || fail "the package has no /$path"
done
for path in "$lib/app/test" "$lib/app/node_modules/playwright-core"; do
  [ ! -e "$work/root/$path" ] || fail "the package holds /$path, which only the tests use"
done
# Each icon is as large as the folder it lies in says.
for size in 32 128 512; do
  file "$work/root/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png" | grep -q "$size x $size" ||
    fail "the ${size}x$size icon is not $size x $size pixels"
done
# The window's class on X11 is the program's name: the entry must name that class.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$work/root/usr/share/applications/$app_id.desktop")
[ -x "$work/root/$lib/$wm_class" ] || fail "StartupWMClass=$wm_class names no program in /$lib"

# Run-time dependencies only, none of the build tools; the compiled module binds one Node.js ABI.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libwebkitgtk-6.0-4 'nodejs (>= 20)' 'nodejs (<< 21)' ffmpeg pocketsphinx pocketsphinx-en-us lsof procps; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done
for package in $(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/ //g'); do
  if grep -qE -- '-dev$|^(build-essential|cmake|make|pkg-config|npm|node-gyp|gcc(-[0-9]+)?|g\+\+(-[0-9]+)?)$' <<<"$package"; then
    fail "Depends names the build tool $package: $depends"
  fi
done
# The metadata announces the release that the package carries.
version=$(dpkg-deb -f "$deb" Version)
grep -q "<release version=\"$version\"" "$work/root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the AppStream metadata has no release $version"

out=$(desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop" 2>&1) &&
  [ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/$app_id.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate: $out"
! grep -qE '^[EW]:' <<<"$out" || fail "appstreamcli validate: $out"
out=$(lintian --pedantic --fail-on error,warning "$deb" 2>&1) || fail "lintian: $out"
[ -z "$out" ] || echo "$out"
echo "ok"
