#!/usr/bin/env bash
# Shows a page synchronized in the preview window (left screen) and the display window (full
# screen on the pen display, the right screen) and saves a picture of each.
#
#   tools/xdummy-run [--second 1920x1080] tools/syncview-demo.sh [URL] [OUTPUT-FOLDER]
#   tools/xdummy-run tools/syncview-demo.sh --mirror [OUTPUT.png]
#
# With --mirror the preview is the mirror of the display window (INI "useMirror"): a list box of
# the display page is opened with a pen tap and both screens are saved side by side in one
# picture (default build/test-artifacts/syncview-mirror-demo.png); any right-most screen stands
# for the pen display.
#
# When no monitor of the X server is a pen display, the right output (DUMMY1) is made one: a
# RandR monitor named "WAC-Pen" over it.
# Without a URL it serves a small page of its own with python3's http.server. The pictures go to
# OUTPUT-FOLDER (default build/test-artifacts/syncview-demo): preview.png and display.png.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZENTREL_BUILD_DIR:-$here/build}
[ -n "${DISPLAY:-}" ] || { echo "syncview-demo: no X display (run it under tools/xdummy-run --pen-monitor WAC-Pen)" >&2; exit 1; }
mirror=false
if [ "${1:-}" = "--mirror" ]; then
  mirror=true
  shift
  out=$(realpath -m "${1:-$build/test-artifacts/syncview-mirror-demo.png}")
  mkdir -p "$(dirname "$out")"
  [ -x "$build/tools/mirror-demo" ] || { echo "syncview-demo: build the tools first (ninja -C $build mirror-demo)" >&2; exit 1; }
else
  [ -x "$build/tools/syncview-windows" ] || { echo "syncview-demo: build the tools first (ninja -C $build syncview-windows)" >&2; exit 1; }
  out=$(realpath -m "${2:-$build/test-artifacts/syncview-demo}")
fi

work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if $mirror; then
  "$build/tools/mirror-demo" "$out"
  exit $?
fi

if ! xrandr --listmonitors | grep -q WAC; then
  geometry=$(xrandr --query | sed -n 's/^DUMMY1 connected \([0-9]*\)x\([0-9]*\)+\([0-9]*\)+\([0-9]*\).*/\1 \2 \3 \4/p')
  if [ -n "$geometry" ]; then
    read -r w h x y <<<"$geometry"
    xrandr --setmonitor WAC-Pen "$w/$((w * 254 / 960))x$h/$((h * 254 / 960))+$x+$y" DUMMY1 >/dev/null
  fi
fi

url=${1:-}
if [ -z "$url" ]; then
  mkdir -p "$work/www"
  cat > "$work/www/demo.html" <<'PAGE'
<!doctype html><html><head><meta charset="utf-8"><title>Synchronized page</title>
<style>body { margin: 0; font: 28px sans-serif; background: #eef3ff; }
h1 { background: #234; color: #fff; margin: 0; padding: 16px; }
.box { margin: 24px; padding: 24px; background: #fff; border: 2px solid #234; }</style></head>
<body><h1>Synchronized page</h1>
<div class="box">The same page in the preview and, full screen, on the pen display.
Input on either is replayed on the other.</div>
<div class="box">Window: <b id="w">?</b></div>
<script>document.getElementById('w').textContent = window.innerWidth + ' x ' + window.innerHeight + ' CSS px';</script>
</body></html>
PAGE
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" > "$work/server.out" 2>&1 &
  server=$!
  port=""
  for _ in $(seq 50); do
    port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.out" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "syncview-demo: the page server did not start" >&2; exit 1; }
  url="http://127.0.0.1:$port/demo.html"
fi
"$build/tools/syncview-windows" "$url" "$out"
