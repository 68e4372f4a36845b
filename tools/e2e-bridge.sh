#!/usr/bin/env bash
# Shows the desktop bridge's channel end to end on this machine: a client-side zentrel (console,
# varnook_mode=client), tools/vdphost playing the remote-desktop client with the bridge's channel
# plug-in, and a server-side zentrel in the "RDP session" that vdphost serves
# (varnook_mode=server). Each program has its own HOME, runtime, data and temporary folders and
# its own listener ports. Prints the handshake lines of both logs and vdphost's lines, then stops
# everything.
#   tools/e2e-bridge.sh [extra vdphost options, e.g. --drop-after=3]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
e2e_name=e2e-bridge
. "$here/tools/e2e-sides.sh"
relay_port=$(free_port)

side client >/dev/null
start_zentrel client "[common]\nvarnook_mode=client\n[channels]\nrelayPort=$relay_port\n"

side vdphost >/dev/null
bridge_folder=$work/vdp-host
env $(side vdphost) "$build/tools/vdphost" --folder "$bridge_folder" --port "$relay_port" "$@" > "$work/vdphost.out" &
pids+=($!)
wait_line "$work/vdphost.out" "listening " >/dev/null

side server >/dev/null
start_zentrel server "[common]\nvarnook_mode=server\n" ZENTREL_SESSION_PROTOCOL=rdp ZENTREL_VDP_HOST="$bridge_folder"

echo "server side: $(wait_line "$work/server/zentrel.log" "RDP channel connected, starting communication")"
echo "client side: $(wait_line "$work/client/zentrel.log" "VC_STATE_CONNECTED received by client")"
echo "server side: $(wait_line "$work/server/zentrel.log" "VC_STATE_CONNECTED received by server")"
echo "server side: $(wait_line "$work/server/zentrel.log" "DEVICELIST received from remote location")"
sleep 1
echo "--- vdphost"
cat "$work/vdphost.out"
