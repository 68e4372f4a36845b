#!/usr/bin/env bash
# Shows the Citrix client relay end to end on this machine: a client-side zentrel (console,
# varnook_mode=client), tools/ctxhost playing the Citrix client with libMoravane.so loaded, and a
# server-side zentrel in the "Citrix session" that ctxhost serves (varnook_mode=server). Each
# program has its own HOME, runtime, data and temporary folders and its own listener ports. Prints
# the handshake line of each side and the relay's log, then stops everything.
#   tools/e2e-relay.sh [extra ctxhost options, e.g. --refuse=3 or --queued]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
e2e_name=e2e-relay
. "$here/tools/e2e-sides.sh"
relay_port=$(free_port)

side ctxhost >/dev/null
host_folder=$work/ica-host
env $(side ctxhost) "$build/tools/ctxhost" --folder "$host_folder" --port "$relay_port" "$@" > "$work/ctxhost.out" &
pids+=($!)
wait_line "$work/ctxhost.out" "driver open rc=" >/dev/null

side client >/dev/null
start_zentrel client "[common]\nvarnook_mode=client\n[channels]\nrelayPort=$relay_port\n"
wait_line "$work/client/zentrel.log" "VCTcpVarnookServer: New connection from" >/dev/null

side server >/dev/null
start_zentrel server "[common]\nvarnook_mode=server\n" ZENTREL_SESSION_PROTOCOL=ica ZENTREL_ICA_HOST="$host_folder"

echo "client side: $(wait_line "$work/client/zentrel.log" "VC_STATE_CONNECTED received by client")"
echo "server side: $(wait_line "$work/server/zentrel.log" "VC_STATE_CONNECTED received by server")"
sleep 1
echo "--- ctxhost"
cat "$work/ctxhost.out"
echo "--- relay log ($work/ctxhost/data/TORVEX/Zentrel/logs/linkward.log)"
cat "$work/ctxhost/data/TORVEX/Zentrel/logs/linkward.log"
