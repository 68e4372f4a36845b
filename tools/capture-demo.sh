#!/usr/bin/env bash
# Captures a signature through zentrel's web API, end to end, without a pad: zentrel runs
# headless with a simulated STU pad (model 0xA5, attached from the start), curl posts
# tests/fixtures/capture/basic.json to "/captureSignature", and tools/stupad.py signs on the
# pad and taps its Confirm button. Prints the reply's "error" and saves the signature picture.
# Everything else lives in a temporary folder, removed at the end.
# Usage: tools/capture-demo.sh [OUTPUT.png]          (default: sig.png)
set -euo pipefail
out=$(realpath -m "${1:-sig.png}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZENTREL_BUILD_DIR:-$here/build}

work=$(mktemp -d "${TMPDIR:-/tmp}/capture-demo-XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run XDG_CONFIG_DIRS=$work/etc-xdg
export QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/program"
chmod 700 "$XDG_RUNTIME_DIR"
if [ "$(id -u)" -eq 0 ]; then export ZENTREL_ALLOW_ROOT=1; fi
cp "$build/src/host/zentrel" "$work/program/zentrel"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
log=$work/zentrel.log
printf '[logging]\nfileName=%s\n[listener]\nports=%s\n[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n' \
  "$log" "$port" > "$work/program/zentrel.ini"

"$work/program/zentrel" -intray >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q "Application has started" "$log" 2>/dev/null && break
  sleep 0.2
done
grep -q "Application has started" "$log" || { echo "capture-demo: zentrel did not start" >&2; cat "$log" >&2; exit 1; }
scheme=http
curl -sfk --max-time 10 "https://127.0.0.1:$port/version" >/dev/null 2>&1 && scheme=https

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
