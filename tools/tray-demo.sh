#!/usr/bin/env bash
# Shows zentrel's tray icon and menu on the current X display and saves a picture of it.
# Starts trayer (the system tray) and zentrel with a private home folder, opens the tray
# menu with a right click and saves the screen. Headless: xvfb-run -a tools/tray-demo.sh tray.png
set -euo pipefail
out=$(realpath -m "${1:?usage: tray-demo.sh OUTPUT.png}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZENTREL_BUILD_DIR:-$here/build}
[ -n "${DISPLAY:-}" ] || { echo "tray-demo: no X display (run it under xvfb-run -a)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/program"
chmod 700 "$XDG_RUNTIME_DIR"
if [ "$(id -u)" -eq 0 ]; then export ZENTREL_ALLOW_ROOT=1; fi
cp "$build/src/host/zentrel" "$work/program/zentrel"
log=$work/zentrel.log
printf '[logging]\nfileName=%s\n[listener]\nports=18000-18100\n' "$log" > "$work/program/zentrel.ini"

trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false &
pids+=($!)
sleep 1
"$work/program/zentrel" -intray &
pids+=($!)
# The first start asks to confirm the new localhost certificate: confirm it.
for _ in $(seq 60); do
  grep -q "Application has started" "$log" 2>/dev/null && break
  xdotool key Return 2>/dev/null || true
  sleep 0.5
done
grep -q "Application has started" "$log" || { echo "tray-demo: zentrel did not start" >&2; cat "$log" >&2; exit 1; }
sleep 1
read -r width _ < <(xdotool getdisplaygeometry)
xdotool mousemove --sync $((width - 12)) 12 click 3
sleep 1
"$build/tools/zentrel-screenshot" "$out"
xdotool key Escape
echo "tray-demo: saved $out"
