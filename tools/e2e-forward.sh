#!/usr/bin/env bash
# Shows a capture forwarded across a remote session on this machine: a client-side zentrel
# (console, varnook_mode=client) with a simulated STU pad, tools/vcpeer.py serving the "ICA
# session's" channel and relaying it to the client's TCP endpoint, and a server-side zentrel in
# that session (varnook_mode=server). curl posts "/captureSignature" to the server side;
# tools/stupad.py signs and confirms on the client's pad; the server's reply is printed (the
# picture shortened). Each program has its own HOME, runtime, data and temporary folders and
# its own listener port.
#   tools/e2e-forward.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZENTREL_BUILD_DIR:-$here/build}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${ZENTREL_KEEP_TEST_DIRS:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen
if [ "$(id -u)" -eq 0 ]; then export ZENTREL_ALLOW_ROOT=1; fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
relay_port=$(free_port)

# side NAME: private folders for one program, as environment assignments.
side() {
  local d=$work/$1
  mkdir -p "$d/home" "$d/run" "$d/data" "$d/config" "$d/cache" "$d/tmp" "$d/program"
  chmod 700 "$d/run"
  echo "HOME=$d/home XDG_RUNTIME_DIR=$d/run XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config XDG_CACHE_HOME=$d/cache TMPDIR=$d/tmp"
}

# start_zentrel NAME EXTRA_INI [ENV...]: a copy of zentrel with its own INI; waits until it has
# started and prints its listener port.
start_zentrel() {
  local name=$1 ini=$2; shift 2
  local d=$work/$name port
  port=$(free_port)
  cp "$build/src/host/zentrel" "$d/program/zentrel"
  printf '[logging]\nfileName=%s\n[listener]\nports=%s\n%b' "$d/zentrel.log" "$port" "$ini" > "$d/program/zentrel.ini"
  env $(side "$name") "$@" "$d/program/zentrel" -intray >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -q "Application has started" "$d/zentrel.log" 2>/dev/null; then echo "$port"; return; fi
    sleep 0.2
  done
  echo "e2e-forward: $name did not start" >&2; cat "$d/zentrel.log" >&2; exit 1
}

# wait_line FILE TEXT [TRIES]: waits (0.2 s a try, 100 tries by default) for TEXT in FILE.
wait_line() {
  for _ in $(seq "${3:-100}"); do
    grep -q -F "$2" "$1" 2>/dev/null && return
    sleep 0.2
  done
  echo "e2e-forward: \"$2\" did not appear in $1" >&2; exit 1
}

side client >/dev/null
client_port=$(start_zentrel client \
  "[common]\nvarnook_mode=client\n[channels]\nrelayPort=$relay_port\n[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n")

ica=$work/ica-host
python3 "$here/tools/vcpeer.py" --relay-ica "$ica" --port "$relay_port" > "$work/relay.out" 2>&1 &
pids+=($!)
wait_line "$work/relay.out" "channel CTXFTH served"

side server >/dev/null
server_port=$(start_zentrel server "[common]\nvarnook_mode=server\n" ZENTREL_SESSION_PROTOCOL=ica ZENTREL_ICA_HOST="$ica")
wait_line "$work/client/zentrel.log" "VC_STATE_CONNECTED received by client"
wait_line "$work/server/zentrel.log" "VC_STATE_CONNECTED received by server"
sleep 0.5
echo "client side on port $client_port, server side on port $server_port, joined through vcpeer.py"

scheme=https
curl -sfk --max-time 10 "https://127.0.0.1:$server_port/version" >/dev/null || scheme=http
echo "server /version: $(curl -sSk --max-time 20 "$scheme://127.0.0.1:$server_port/version")"

curl -sSk --max-time 90 -H 'Content-Type: application/json' \
  --data-binary @"$here/tests/fixtures/capture/basic.json" \
  "$scheme://127.0.0.1:$server_port/captureSignature" > "$work/reply.json" &
curl_pid=$!
wait_line "$work/client/zentrel.log" "SignPadController::sign(): capturing" 150
stupad() { env XDG_RUNTIME_DIR="$work/client/run" python3 "$here/tools/stupad.py" "$@" >/dev/null; }
stupad stroke 1 "$here/tests/fixtures/pad/zigzag.json"
stupad tap 1 112 427
wait "$curl_pid"

echo "--- the server side's reply to a capture signed on the client side's pad"
python3 - "$work/reply.json" <<'EOF'
import json, sys
reply = json.load(open(sys.argv[1]))
image = reply.get("signature", {}).get("image", "")
if image:
    reply["signature"]["image"] = image[:40] + "... (%d characters of Base64 PNG)" % len(image)
print(json.dumps(reply, indent=2, sort_keys=True))
EOF
echo "--- client log"
grep -F -e "SYNCVIEW_CMD_HTTP_REQUEST" "$work/client/zentrel.log" || true
echo "--- server log"
grep -F -e "Signature data HTTP transfer" "$work/server/zentrel.log" || true
