#!/usr/bin/env bash
# Side-by-side benchmark of the HTTP fast path on loopback with keep-alive (wrk), zentrel and
# lighttpd measured in the same run, alternating:
#   - "/version" of zentrel against lighttpd serving a file of the same bytes, over http and
#     https (lighttpd through mod_openssl, both with an RSA 2048 localhost certificate);
#   - a static 1 KiB file over http;
# each at 1 and 10 connections. For every figure: requests/s, p99 latency and the server's CPU
# time per request (user + system, from /proc, over the measured runs). The last line sums up
# the throughput ratios zentrel/lighttpd and the worst CPU-per-request ratio.
#
#   bench/http_static.sh [--connections N] [build-dir] [seconds-per-run]
# --connections N adds runs at N connections: beyond the pool of handlers the rest are refused
# with 503 (counted as errors), and the CPU per served request shows what the refusals cost.
# Environment: ZENTREL_BENCH_ROUNDS (runs per figure, default 3). zentrel logs with minLevel 1
# (debug records filtered out), as a production configuration would.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
extra_connections=
if [ "${1:-}" = --connections ]; then
  extra_connections=${2:?--connections needs a number}
  shift 2
fi
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
duration=${2:-5}
rounds=${ZENTREL_BENCH_ROUNDS:-3}
for tool in wrk lighttpd curl python3 openssl; do
  command -v "$tool" >/dev/null || { echo "http_static: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
# shellcheck source=bench/service.sh
. "$here/bench/service.sh"
bench_setup "$build"
hz=$(getconf CLK_TCK)

logging="[logging]
fileName=%data%/logs/zentrel.log
minLevel=1"

# zentrel over plain HTTP and over HTTPS (with the localhost certificate it makes itself).
http_port=$(free_port)
mkdir -p "$work/http/app/docroot"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$work/http/app/docroot/small.txt"
bench_start_zentrel http "$logging
[listener]
ports=$http_port
$(bench_no_tls_keys http)
[docroot]
path=docroot"
zhttp=$zpid
# The same without the peer-owner check, for the cost of that check per connection.
shared_port=$(free_port)
mkdir -p "$work/shared"
bench_start_zentrel shared "$logging
[listener]
ports=$shared_port
allowOtherUsers=true
$(bench_no_tls_keys shared)"
zshared=$zpid
https_port=$(free_port)
bench_start_zentrel https "$logging
[listener]
ports=$https_port"
zhttps=$zpid
wait_for_url "http://127.0.0.1:$http_port/small.txt"
wait_for_url "https://127.0.0.1:$https_port/version" -k
wait_for_url "http://127.0.0.1:$shared_port/version"

# lighttpd with the same bytes, on an http and an https port.
mkdir -p "$work/lighttpd/docroot"
cp "$work/http/app/docroot/small.txt" "$work/lighttpd/docroot/"
curl -sf "http://127.0.0.1:$http_port/version" > "$work/lighttpd/docroot/version"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/lighttpd/key.pem" -out "$work/lighttpd/cert.pem" \
  -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost 2>/dev/null
cat "$work/lighttpd/cert.pem" "$work/lighttpd/key.pem" > "$work/lighttpd/server.pem"
lhttp_port=$(free_port)
lhttps_port=$(free_port)
cat > "$work/lighttpd/lighttpd.conf" <<CONF
server.modules += ("mod_openssl")
server.document-root = "$work/lighttpd/docroot"
server.bind = "127.0.0.1"
server.port = $lhttp_port
server.max-keep-alive-requests = 100000
server.errorlog = "$work/lighttpd/error.log"
mimetype.assign = (".txt" => "text/plain; charset=UTF-8", "" => "application/json;charset=UTF-8")
\$SERVER["socket"] == "127.0.0.1:$lhttps_port" {
  ssl.engine = "enable"
  ssl.pemfile = "$work/lighttpd/server.pem"
}
CONF
lighttpd -D -f "$work/lighttpd/lighttpd.conf" >"$work/lighttpd/out" 2>&1 &
lpid=$!
bench_keep_pid "$lpid"
wait_for_url "http://127.0.0.1:$lhttp_port/small.txt"
wait_for_url "https://127.0.0.1:$lhttps_port/version" -k
cmp -s <(curl -sf "http://127.0.0.1:$http_port/small.txt") "$work/lighttpd/docroot/small.txt" ||
  { echo "http_static: zentrel does not serve the file" >&2; exit 1; }
cmp -s <(curl -sfk "https://127.0.0.1:$https_port/version") "$work/lighttpd/docroot/version" ||
  { echo "http_static: the two /version replies differ" >&2; exit 1; }

# One wrk run; prints "requests/s p99-ms errors requests cpu-ticks-of-pid".
measure() {
  local url=$1 connections=$2 pid=$3 threads out before after
  threads=$(( connections < 4 ? connections : 4 ))
  before=$(cpu_ticks "$pid")
  out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$url")
  after=$(cpu_ticks "$pid")
  python3 - "$out" "$((after - before))" <<'PY'
import re, sys
text, ticks = sys.argv[1], sys.argv[2]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
total = int(re.search(r"(\d+) requests in", text).group(1))
m = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
errors = 0
for pattern in (r"Non-2xx or 3xx responses:\s+(\d+)", r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)"):
    for g in re.findall(pattern, text):
        errors += sum(int(x) for x in (g if isinstance(g, tuple) else (g,)))
# CPU is counted per served request: refused ones (503) are the cost, not the work.
refused = sum(int(x) for x in re.findall(r"Non-2xx or 3xx responses:\s+(\d+)", text))
print(f"{rps:.0f} {p99:.3f} {errors} {max(total - refused, 1)} {ticks}")
PY
}

# The same with a new connection for every request.
measure_close() {
  local url=$1 out
  out=$(wrk -t2 -c10 -d"${duration}s" --latency -H "Connection: close" "$url")
  python3 - "$out" <<'PY'
import re, sys
text = sys.argv[1]
print(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1), 0, 0, 0, 0)
PY
}

median() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

# name zentrel-url lighttpd-url zentrel-pid
cases=(
  "version-http|http://127.0.0.1:$http_port/version|http://127.0.0.1:$lhttp_port/version|$zhttp"
  "version-https|https://127.0.0.1:$https_port/version|https://127.0.0.1:$lhttps_port/version|$zhttps"
  "static|http://127.0.0.1:$http_port/small.txt|http://127.0.0.1:$lhttp_port/small.txt|$zhttp"
)
declare -A ratio cpu_ratio
printf "%-14s %-5s %-9s %12s %9s %12s %7s\n" case conns server "requests/s" "p99 ms" "cpu us/req" errors
for entry in "${cases[@]}"; do
  IFS='|' read -r name zurl lurl zpid_case <<<"$entry"
  for c in 1 10 $extra_connections; do
    wrk -t1 -c"$c" -d1s "$zurl" >/dev/null
    wrk -t1 -c"$c" -d1s "$lurl" >/dev/null
    zr=(); zp=(); ze=0; zreq=0; ztick=0; lr=(); lp=(); le=0; lreq=0; ltick=0
    for _ in $(seq "$rounds"); do
      read -r r p e n t < <(measure "$zurl" "$c" "$zpid_case"); zr+=("$r"); zp+=("$p"); ze=$((ze + e)); zreq=$((zreq + n)); ztick=$((ztick + t))
      read -r r p e n t < <(measure "$lurl" "$c" "$lpid"); lr+=("$r"); lp+=("$p"); le=$((le + e)); lreq=$((lreq + n)); ltick=$((ltick + t))
    done
    zrps=$(median "${zr[@]}"); lrps=$(median "${lr[@]}")
    zcpu=$(python3 -c "print(f'{$ztick * 1e6 / $hz / max($zreq, 1):.1f}')")
    lcpu=$(python3 -c "print(f'{$ltick * 1e6 / $hz / max($lreq, 1):.1f}')")
    printf "%-14s %-5s %-9s %12.0f %9.3f %12s %7s\n" "$name" "$c" zentrel "$zrps" "$(median "${zp[@]}")" "$zcpu" "$ze"
    printf "%-14s %-5s %-9s %12.0f %9.3f %12s %7s\n" "$name" "$c" lighttpd "$lrps" "$(median "${lp[@]}")" "$lcpu" "$le"
    ratio[$name-$c]=$(python3 -c "print(f'{$zrps / $lrps:.2f}')")
    cpu_ratio[$name-$c]=$(python3 -c "print(f'{$zcpu / max($lcpu, 0.1):.2f}')")
  done
done
# A new connection per request: with the owner check (the default) and without, in turns.
wrk -t2 -c10 -d1s -H "Connection: close" "http://127.0.0.1:$http_port/version" >/dev/null
wrk -t2 -c10 -d1s -H "Connection: close" "http://127.0.0.1:$shared_port/version" >/dev/null
cr=(); sr=()
for _ in $(seq "$rounds"); do
  read -r r _ _ _ _ < <(measure_close "http://127.0.0.1:$http_port/version"); cr+=("$r")
  read -r r _ _ _ _ < <(measure_close "http://127.0.0.1:$shared_port/version"); sr+=("$r")
done
crps=$(median "${cr[@]}"); srps=$(median "${sr[@]}")
printf "%-14s %-5s %-9s %12.0f\n" connections 10 checked "$crps"
printf "%-14s %-5s %-9s %12.0f\n" connections 10 unchecked "$srps"
check_ratio=$(python3 -c "print(f'{$crps / $srps:.2f}')")

worst_cpu=$(printf '%s\n' "${cpu_ratio[@]}" | sort -g | tail -1)
summary="ratios:"
sep=" "
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  summary+="$sep$name c1 ${ratio[$name-1]} c10 ${ratio[$name-10]}"
  [ -n "$extra_connections" ] && summary+=" c$extra_connections ${ratio[$name-$extra_connections]}"
  sep=" | "
done
echo "$summary | cpu/req $worst_cpu | owner check $check_ratio (aim >= 0.95)"
