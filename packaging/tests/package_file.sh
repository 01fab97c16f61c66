# Sourced by the package tests: the one .deb that packaging/build-deb left in a folder.
package_file() {
  local files=("$1"/corvane-vuvurezidud_*.deb)
  [ ${#files[@]} = 1 ] && [ -f "${files[0]}" ] ||
    { echo "FAIL: expected one corvane-vuvurezidud_*.deb in $1 (make package builds it)" >&2; exit 1; }
  echo "${files[0]}"
}
