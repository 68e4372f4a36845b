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

# A free TCP port on 127.0.0.1.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
relay_port=$(free_port)

# side NAME: private folders for one program, as environment assignments.
side() {
  local d=$work/$1
  mkdir -p "$d/home" "$d/run" "$d/data" "$d/config" "$d/cache" "$d/tmp" "$d/program"
  chmod 700 "$d/run"
  echo "HOME=$d/home XDG_RUNTIME_DIR=$d/run XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config XDG_CACHE_HOME=$d/cache TMPDIR=$d/tmp"
}

# start_zentrel NAME EXTRA_INI [ENV...]: a copy of zentrel with its own INI; waits until it has started.
start_zentrel() {
  local name=$1 ini=$2; shift 2
  local d=$work/$name
  cp "$build/src/host/zentrel" "$d/program/zentrel"
  printf '[logging]\nfileName=%s\n[listener]\nports=%s\n%b' "$d/zentrel.log" "$(free_port)" "$ini" > "$d/program/zentrel.ini"
  env -u ZENTREL_VDP_HOST -u ZENTREL_ICA_HOST -u ZENTREL_SESSION_PROTOCOL $(side "$name") "$@" \
    "$d/program/zentrel" -intray >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q "Application has started" "$d/zentrel.log" 2>/dev/null && return; sleep 0.2; done
  echo "e2e-bridge: $name did not start" >&2; cat "$d/zentrel.log" >&2; exit 1
}

# wait_line FILE TEXT: waits up to 20 s for TEXT in FILE and prints its line.
wait_line() {
  for _ in $(seq 100); do
    if grep -q -F "$2" "$1" 2>/dev/null; then grep -F "$2" "$1" | head -n1; return; fi
    sleep 0.2
  done
  echo "e2e-bridge: \"$2\" did not appear in $1" >&2; exit 1
}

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
