#!/usr/bin/env bash
# Captures a signature through zentrel's web API, end to end, without a pad: zentrel runs
# headless with a simulated STU pad (model 0xA5, attached from the start), curl posts
# tests/fixtures/capture/basic.json to "/captureSignature", and tools/stupad.py signs on the
# pad and taps its Confirm button. Prints the reply's "error" and saves the signature picture.
# Everything else lives in a temporary folder, removed at the end.
#
# With --view, a view-and-sign request instead: curl posts REQUEST.json to "/viewAndSign", the
# document viewer opens on an X screen (an Xvfb screen of its own when DISPLAY is not set), the
# X pointer presses the viewer's Sign button for each field and Confirm at the end (xdotool),
# and tools/stupad.py signs each field on the pad. Prints the reply's "error" and the ids and
# statuses of its "signatures".
# Usage: tools/capture-demo.sh [OUTPUT.png]          (default: sig.png)
#        tools/capture-demo.sh --view REQUEST.json   (e.g. tests/fixtures/viewer/three-fields.json)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZENTREL_BUILD_DIR:-$here/build}
view=
if [ "${1:-}" = "--view" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --view REQUEST.json" >&2; exit 2; }
  view=$(realpath "$2")
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -n $((100 + RANDOM % 4000)) -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$@"
  fi
else
  out=$(realpath -m "${1:-sig.png}")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/capture-demo-XXXXXX")
pid=
request=
# Runs however the script ends and keeps its exit status: nothing in here may fail it (a request
# that has ended already cannot be killed), and zentrel is waited for before its folder goes.
cleanup() {
  local status=$?
  set +e
  if [ -n "$request" ]; then kill "$request" 2>/dev/null; fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run XDG_CONFIG_DIRS=$work/etc-xdg
if [ -n "$view" ]; then export QT_QPA_PLATFORM=xcb; else export QT_QPA_PLATFORM=offscreen; fi
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/program"
chmod 700 "$XDG_RUNTIME_DIR"
if [ "$(id -u)" -eq 0 ]; then export ZENTREL_ALLOW_ROOT=1; fi
cp "$build/src/host/zentrel" "$build/src/host/libLectorn.so" "$build/src/host/zentrel-picture" "$work/program/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
log=$work/zentrel.log
printf '[logging]\nfileName=%s\n[listener]\nports=%s\n[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n' \
  "$log" "$port" > "$work/program/zentrel.ini"
printf '[lectorn]\npdftool=%s\npdfinfo=%s\n' "$here/tools/pdftool" "$(command -v pdfinfo || echo /usr/bin/pdfinfo)" \
  >> "$work/program/zentrel.ini"

"$work/program/zentrel" -intray >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q "Application has started" "$log" 2>/dev/null && break
  sleep 0.2
done
grep -q "Application has started" "$log" || { echo "capture-demo: zentrel did not start" >&2; cat "$log" >&2; exit 1; }
scheme=http
curl -sfk --max-time 10 "https://127.0.0.1:$port/version" >/dev/null 2>&1 && scheme=https

if [ -n "$view" ]; then
  curl -sSk --max-time 300 -H 'Content-Type: application/json' --data-binary @"$view" \
    "$scheme://127.0.0.1:$port/viewAndSign" > "$work/reply.json" &
  request=$!
  # Presses a button of the render window's bottom-centre group: Sign left of the middle,
  # Confirm right of it (56-pixel buttons 2 pixels apart, 32 high).
  press() {
    local X Y WIDTH HEIGHT SCREEN WINDOW id=
    for _ in $(seq 100); do
      id=$(xdotool search --name "ZENTREL Lectorn" 2>/dev/null | head -1) && [ -n "$id" ] && break
      sleep 0.2
    done
    [ -n "$id" ] || { echo "capture-demo: the viewer did not open" >&2; exit 1; }
    eval "$(xdotool getwindowgeometry --shell "$id")"
    xdotool mousemove $((X + WIDTH / 2 + $1)) $((Y + HEIGHT - 16)) click 1
  }
  fields=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["signatures"]))' "$view")
  for n in $(seq "$fields"); do
    press -29
    for _ in $(seq 100); do
      [ "$(grep -c "SignPadController::sign(): capturing" "$log")" -ge "$n" ] && break
      sleep 0.2
    done
    python3 "$here/tools/stupad.py" stroke 1 "$here/tests/fixtures/pad/zigzag.json" >/dev/null
    python3 "$here/tools/stupad.py" tap 1 112 427 >/dev/null   # the pad's Confirm of three-fields.json
    for _ in $(seq 100); do
      [ "$(grep -c "Signature image transfer finished" "$log")" -ge "$n" ] && break
      sleep 0.2
    done
    sleep 1
  done
  kill -0 "$request" 2>/dev/null && press 29   # Confirm, unless the last field ended the request
  wait "$request"
  python3 - "$work/reply.json" <<'EOF'
import json, sys
reply = json.load(open(sys.argv[1]))
print('"error":%d' % reply["error"] + (' "errorMessage":%s' % json.dumps(reply["errorMessage"]) if reply["errorMessage"] else ""))
for entry in reply["signatures"]:
    print("  %s: status %d, %d Base64 bytes of picture" % (entry["id"], entry["status"], len(entry["image"]["image"])))
sys.exit(0 if reply["error"] == 1 else 1)
EOF
  exit
fi

# The request waits for the signature; the pad is signed once the capture has started.
curl -sSk --max-time 60 -H 'Content-Type: application/json' \
  --data-binary @"$here/tests/fixtures/capture/basic.json" \
  "$scheme://127.0.0.1:$port/captureSignature" > "$work/reply.json" &
request=$!
for _ in $(seq 100); do
  grep -q "SignPadController::sign(): capturing" "$log" && break
  sleep 0.2
done
python3 "$here/tools/stupad.py" stroke 1 "$here/tests/fixtures/pad/zigzag.json" >/dev/null
python3 "$here/tools/stupad.py" tap 1 112 427 >/dev/null   # Confirm, where basic.json puts it
wait "$request"

python3 - "$work/reply.json" "$out" <<'EOF'
import base64, json, sys
reply = json.load(open(sys.argv[1]))
print('"error":%d' % reply["error"] + (' "errorMessage":%s' % json.dumps(reply["errorMessage"]) if reply["errorMessage"] else ""))
picture = reply["signature"]["image"]
if picture:
    open(sys.argv[2], "wb").write(base64.b64decode(picture))
    print("capture-demo: saved %s (%s)" % (sys.argv[2], reply["device_info"]["name"]))
sys.exit(0 if reply["error"] == 1 else 1)
EOF
