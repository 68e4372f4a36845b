#!/usr/bin/env bash
# The synchronized windows' demos.
#
#   tools/syncview-demo.sh [syncview-demo options]   the page API of the toolbox (xvfb-run -a)
#   tools/syncview-demo.sh --mirror [OUTPUT.png]      the display window and its mirror with a
#                                                     list box opened on the display, both screens
#                                                     saved side by side (tools/xdummy-run)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZENTREL_BUILD_DIR:-$here/build}
[ -n "${DISPLAY:-}" ] || { echo "syncview-demo: no X display (run it under tools/xdummy-run or xvfb-run -a)" >&2; exit 1; }
if [ "${1:-}" = "--mirror" ]; then
  out=$(realpath -m "${2:-$build/test-artifacts/syncview-mirror-demo.png}")
  mkdir -p "$(dirname "$out")"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # Settings of the windows (their remembered geometry) stay in a folder of the demo's own.
  export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  exec "$build/tools/mirror-demo" "$out"
fi
exec "$build/tools/syncview-demo" "$@"
