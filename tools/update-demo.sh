#!/usr/bin/env bash
# Shows the update program applying an update on the current X display: a stand-in installer
# (a script that records its arguments) signed with a fresh key is served on 127.0.0.1, and
# `updater -a -v 2.6.15.0` downloads, verifies and runs it. Prints the updater's exit code and
# what the installer received; saves a picture taken while the installer downloads.
# Headless: xvfb-run -a tools/update-demo.sh update.png
set -euo pipefail
out=$(realpath -m "${1:?usage: update-demo.sh OUTPUT.png}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZENTREL_BUILD_DIR:-$here/build}
mkdir -p "$(dirname "$out")"
[ -n "${DISPLAY:-}" ] || { echo "update-demo: no X display (run it under xvfb-run -a)" >&2; exit 1; }

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/program" "$work/www"
chmod 700 "$XDG_RUNTIME_DIR"
if [ "$(id -u)" -eq 0 ]; then export ZENTREL_ALLOW_ROOT=1; fi
cp "$build/src/updater/updater" "$build/src/host/zentrel" "$work/program/"

# The update site: version file, installer and its signature.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/update-key.pem" 2>/dev/null
openssl pkey -in "$work/update-key.pem" -pubout -out "$work/program/update-key.pub"
marker=$work/installer-arguments
printf '#!/bin/sh\necho "$@" > %s\n' "$marker" > "$work/www/setup"
openssl dgst -sha256 -sign "$work/update-key.pem" -out "$work/www/setup.sig" "$work/www/setup"
echo 2.6.15.0 > "$work/www/version"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$here/tools/slow-http-server.py" "$port" "$work/www" /setup 3 2>"$work/server.log" &
server=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.2
done
cat > "$work/program/zentrel.ini" <<INI
[logging]
fileName=$work/zentrel.log
[common]
version_url=http://127.0.0.1:$port/version
update_url=http://127.0.0.1:$port/setup
update_public_key=update-key.pub
INI

"$work/program/updater" -a -v 2.6.15.0 &
updater=$!
# The picture shows the download: taken once the installer has been asked for (its answer
# comes 3 s later) and the update window is on the screen, with a moment to paint it.
for _ in $(seq 100); do
  grep -q "slow request: /setup" "$work/server.log" 2>/dev/null && break
  sleep 0.2
done
timeout 10 xdotool search --sync --onlyvisible --pid "$updater" >/dev/null 2>&1 || true
sleep 0.5
"$build/tools/zentrel-screenshot" "$out"
rc=0
wait "$updater" || rc=$?
# The installer runs detached: it may still be on its way once the updater has ended.
for _ in $(seq 50); do
  [ -s "$marker" ] && break
  sleep 0.2
done
echo "update-demo: updater exit code $rc; the installer received: $(cat "$marker" 2>/dev/null || echo nothing)"
echo "update-demo: saved $out"
