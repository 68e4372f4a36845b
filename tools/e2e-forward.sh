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
e2e_name=e2e-forward
. "$here/tools/e2e-sides.sh"
relay_port=$(free_port)

side client >/dev/null
start_zentrel client \
  "[common]\nvarnook_mode=client\n[channels]\nrelayPort=$relay_port\n[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n"
client_port=$started_port

ica=$work/ica-host
python3 "$here/tools/vcpeer.py" --relay-ica "$ica" --port "$relay_port" > "$work/relay.out" 2>&1 &
pids+=($!)
wait_line "$work/relay.out" "channel CTXFTH served" >/dev/null

side server >/dev/null
start_zentrel server "[common]\nvarnook_mode=server\n" ZENTREL_SESSION_PROTOCOL=ica ZENTREL_ICA_HOST="$ica"
server_port=$started_port
wait_line "$work/client/zentrel.log" "VC_STATE_CONNECTED received by client" >/dev/null
wait_line "$work/server/zentrel.log" "VC_STATE_CONNECTED received by server" >/dev/null
sleep 0.5
echo "client side on port $client_port, server side on port $server_port, joined through vcpeer.py"

scheme=https
curl -sfk --max-time 10 "https://127.0.0.1:$server_port/version" >/dev/null || scheme=http
echo "server /version: $(curl -sSk --max-time 20 "$scheme://127.0.0.1:$server_port/version")"

curl -sSk --max-time 90 -H 'Content-Type: application/json' \
  --data-binary @"$here/tests/fixtures/capture/basic.json" \
  "$scheme://127.0.0.1:$server_port/captureSignature" > "$work/reply.json" &
curl_pid=$!
wait_line "$work/client/zentrel.log" "SignPadController::sign(): capturing" 150 >/dev/null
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
