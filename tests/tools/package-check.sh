#!/usr/bin/env bash
# The package of this build (cpack) through scripts/package-check: installed with apt into a
# throw-away Debian 12 root, run, uninstalled and removed.
#   package-check.sh SOURCE_DIR BINARY_DIR
set -euo pipefail
source=$1 binary=$2
if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  echo "package-check: needs root rights (or sudo without a password) for chroot: skipped"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$binary/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
exec "$source/scripts/package-check" "$out"/zentrel_*.deb
