#!/usr/bin/env bash
# Side-by-side benchmark: GET of one small static file on loopback with keep-alive, at 1 and
# 10 concurrent connections, served by zentrel and by lighttpd in the same run (wrk).
# Reports requests/s and p99 latency for both and zentrel's share of lighttpd's throughput.
#
#   bench/http_static.sh [build-dir] [seconds-per-run]
# Environment: ZENTREL_BENCH_ROUNDS (runs per figure, default 3); QT_LOGGING_RULES and
# QT_NO_GLIB are passed on to zentrel (for example QT_LOGGING_RULES="*.debug=false").
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
duration=${2:-10}
for tool in wrk lighttpd curl python3; do
  command -v "$tool" >/dev/null || { echo "http_static: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[ -x "$build/src/host/zentrel" ] || { echo "http_static: no zentrel in $build (build it first)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

mkdir -p "$work/app/docroot" "$work/data" "$work/run" "$work/home" "$work/machine-certstore"
chmod 700 "$work/run"
touch "$work/no-tls"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$work/app/docroot/small.txt"
cp "$build/src/host/zentrel" "$work/app/"

zport=$(free_port)
cat > "$work/app/zentrel.ini" <<INI
[logging]
fileName=%data%/logs/zentrel.log
minLevel=1
[listener]
ports=$zport
; The benchmark measures plain HTTP: the listener certificate is pointed at a place where no
; file can exist, so the port serves HTTP as it does without a certificate (and the
; certificate set-up asks nothing, as it would for the system store).
useSystemCertStore=true
sslCertFile=$work/no-tls/Varnook.crt
sslKeyFile=$work/no-tls/Varnook.pem
[docroot]
path=docroot
INI

lport=$(free_port)
cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/app/docroot"
server.bind = "127.0.0.1"
server.port = $lport
server.max-keep-alive-requests = 100000
server.errorlog = "$work/lighttpd.log"
mimetype.assign = (".txt" => "text/plain; charset=UTF-8")
CONF

ZENTREL_ALLOW_ROOT=1 ZENTREL_MACHINE_CERTSTORE="$work/machine-certstore" ZENTREL_SYSTEM_TRUST_BUNDLE= \
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" \
  HOME="$work/home" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="${QT_LOGGING_RULES:-}" QT_NO_GLIB="${QT_NO_GLIB:-}" "$work/app/zentrel" -intray >"$work/zentrel.out" 2>&1 &
pids+=($!)
lighttpd -D -f "$work/lighttpd.conf" >"$work/lighttpd.out" 2>&1 &
pids+=($!)

for url in "http://127.0.0.1:$zport/small.txt" "http://127.0.0.1:$lport/small.txt"; do
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$url" && break
    sleep 0.1
  done
  cmp -s <(curl -sf "$url") "$work/app/docroot/small.txt" || { echo "http_static: $url does not serve the file" >&2; exit 1; }
done

# Runs wrk; prints "requests/s p99-ms errors".
measure() {
  local url=$1 connections=$2 threads out
  threads=$(( connections < 4 ? connections : 4 ))
  out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$url")
  python3 - "$out" <<'PY'
import re, sys
text = sys.argv[1]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
errors = 0
for pattern in (r"Non-2xx or 3xx responses:\s+(\d+)", r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)"):
    for g in re.findall(pattern, text):
        errors += sum(int(x) for x in (g if isinstance(g, tuple) else (g,)))
print(f"{rps:.0f} {p99:.3f} {errors}")
PY
}

# The machine may be busy with other work: each figure is the median of several short
# runs that alternate between the two servers.
rounds=${ZENTREL_BENCH_ROUNDS:-3}
median() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

printf "%-10s %-6s %12s %10s %8s\n" server conns "requests/s" "p99 ms" errors
declare -A rps
for c in 1 10; do
  wrk -t1 -c"$c" -d1s "http://127.0.0.1:$zport/small.txt" >/dev/null
  wrk -t1 -c"$c" -d1s "http://127.0.0.1:$lport/small.txt" >/dev/null
  zr=(); zp=(); ze=0; lr=(); lp=(); le=0
  for _ in $(seq "$rounds"); do
    read -r r p e < <(measure "http://127.0.0.1:$zport/small.txt" "$c"); zr+=("$r"); zp+=("$p"); ze=$((ze + e))
    read -r r p e < <(measure "http://127.0.0.1:$lport/small.txt" "$c"); lr+=("$r"); lp+=("$p"); le=$((le + e))
  done
  rps[z$c]=$(median "${zr[@]}")
  rps[l$c]=$(median "${lr[@]}")
  printf "%-10s %-6s %12.0f %10.3f %8s\n" zentrel "$c" "${rps[z$c]}" "$(median "${zp[@]}")" "$ze"
  printf "%-10s %-6s %12.0f %10.3f %8s\n" lighttpd "$c" "${rps[l$c]}" "$(median "${lp[@]}")" "$le"
done
for c in 1 10; do
  python3 -c "import sys; print(f'ratio zentrel/lighttpd at {sys.argv[1]} connection(s): {float(sys.argv[2])/float(sys.argv[3]):.2f}')" \
    "$c" "${rps[z$c]}" "${rps[l$c]}"
done
