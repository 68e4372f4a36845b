#!/usr/bin/env bash
# Memory of the service while a foreign web page sends it large bodies: five clients at once
# each announce and send a 150 MB POST with a foreign Origin. The service must refuse them on
# their heads (403) without reading the bodies; its resident memory must stay under 150 MB.
#
#   bench/refused_bodies_rss.sh [build-dir]
# Prints the service's resident memory before, its peak during the run, each client's answer,
# and a last line "rss: peak N MiB (limit 150 MiB) ok|OVER".
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "refused_bodies_rss: $tool is missing" >&2; exit 1; }
done
# shellcheck source=bench/service.sh
. "$here/bench/service.sh"
bench_setup "$build"

port=$(free_port)
mkdir -p "$work/plain"
bench_start_zentrel plain "[logging]
fileName=%data%/logs/zentrel.log
minLevel=1
[listener]
ports=$port
$(bench_no_tls_keys plain)"
wait_for_url "http://127.0.0.1:$port/version"

before=$(rss_kib "$zpid")
python3 - "$port" "$zpid" <<'PY'
import socket, sys, threading, time

port, pid = int(sys.argv[1]), int(sys.argv[2])
size = 150 * 1000 * 1000
answers = [None] * 5

def client(i):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall((f"POST /verifyPDF HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: https://foreign.example\r\n"
               f"Content-Type: text/plain\r\nContent-Length: {size}\r\n\r\n").encode())
    block = b"x" * 65536
    sent = 0
    try:
        while sent < size:
            sent += s.send(block[: min(len(block), size - sent)])
    except OSError:
        pass  # the service closed the connection: the rest is not taken
    s.settimeout(5)
    data = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    answers[i] = (data.split(b"\r\n", 1)[0].decode(errors="replace"), sent)
    s.close()

threads = [threading.Thread(target=client, args=(i,)) for i in range(5)]
for t in threads:
    t.start()
for t in threads:
    t.join()
for i, (line, sent) in enumerate(answers):
    print(f"client {i}: {line or '(no answer)'}, {sent / 1e6:.1f} MB sent before the service closed")
PY
peak=$(peak_rss_kib "$zpid")
echo "rss before: $((before / 1024)) MiB"
verdict=ok
[ "$peak" -lt $((150 * 1024)) ] || verdict=OVER
echo "rss: peak $((peak / 1024)) MiB (limit 150 MiB) $verdict"
