#!/usr/bin/env bash
# Side-by-side benchmark of the HTTP fast path on loopback, zentrel and lighttpd measured in the
# same run, taking turns:
#   - with keep-alive (wrk): "/version" of zentrel against lighttpd serving a file of the same
#     bytes, over http and https (lighttpd through mod_openssl, both with an RSA 2048 localhost
#     certificate), and a static 1 KiB file over http; each at 1 and 10 connections. For every
#     figure: requests/s, p99 latency and the server's CPU time per request (user + system, from
#     /proc, over the measured runs);
#   - a new connection for every request (wrk, "Connection: close", 10 connections) to "/version"
#     over http, zentrel (with its peer-owner check and without) against lighttpd;
#   - a handshake storm over https: four "openssl s_time -new" clients make new TLS connections
#     without pause while a probe opens a connection for "/version" every 0.1 s on its own clock
#     (tls_probe.py: whether or not the earlier ones were answered, as a page's requests come).
#     The row gives the probes answered within 5 s and their p50/p90/worst in ms; the aim: the
#     probe's p90 at most 1.5 x lighttpd's (lighttpd on its one thread) plus 20 ms.
# All of it twice: with zentrel logging at the sample configuration's level (etc/zentrel.ini's
# [logging] minLevel, which writes every debug record) and at minLevel 1 (debug records filtered
# out), as a production configuration would. After each level a line sums up the throughput
# ratios zentrel/lighttpd, the worst CPU-per-request ratio and the storm's p90s.
#
#   bench/http_static.sh [--connections N] [build-dir] [seconds-per-run]
# --connections N adds keep-alive runs at N connections: beyond the pool of handlers and its
# queue the rest are refused with 503 (counted as errors), and the CPU per served request shows
# what the refusals cost. Environment: ZENTREL_BENCH_ROUNDS (runs per figure, default 3).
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

sample_level=$(awk -F= '/^\[/{group=$0} group=="[logging]" && $1=="minLevel"{print $2}' "$here/etc/zentrel.ini")
sample_level=${sample_level:-0}

# lighttpd serves the same bytes, on an http and an https port.
mkdir -p "$work/lighttpd/docroot"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$work/lighttpd/docroot/small.txt"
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
lpid=""

# zentrel over plain HTTP and over HTTPS (with the localhost certificate it makes itself), and
# over plain HTTP without the peer-owner check, each logging at minLevel $1.
start_zentrels() {
  local level=$1 logging
  logging="[logging]
fileName=%data%/logs/zentrel.log
minLevel=$level"
  http_port=$(free_port)
  mkdir -p "$work/http-$level/app/docroot"
  cp "$work/lighttpd/docroot/small.txt" "$work/http-$level/app/docroot/"
  bench_start_zentrel "http-$level" "$logging
[listener]
ports=$http_port
$(bench_no_tls_keys "http-$level")
[docroot]
path=docroot"
  zhttp=$zpid
  # The same without the peer-owner check, for the cost of that check per connection.
  shared_port=$(free_port)
  mkdir -p "$work/shared-$level"
  bench_start_zentrel "shared-$level" "$logging
[listener]
ports=$shared_port
allowOtherUsers=true
$(bench_no_tls_keys "shared-$level")"
  zshared=$zpid
  https_port=$(free_port)
  bench_start_zentrel "https-$level" "$logging
[listener]
ports=$https_port"
  zhttps=$zpid
  wait_for_url "http://127.0.0.1:$http_port/small.txt"
  wait_for_url "https://127.0.0.1:$https_port/version" -k
  wait_for_url "http://127.0.0.1:$shared_port/version"
}

stop_zentrels() {
  for pid in "$zhttp" "$zshared" "$zhttps"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$zhttp" "$zshared" "$zhttps"; do wait "$pid" 2>/dev/null || true; done
}

start_lighttpd() {
  curl -sf "http://127.0.0.1:$http_port/version" > "$work/lighttpd/docroot/version"
  lighttpd -D -f "$work/lighttpd/lighttpd.conf" >"$work/lighttpd/out" 2>&1 &
  lpid=$!
  bench_keep_pid "$lpid"
  wait_for_url "http://127.0.0.1:$lhttp_port/small.txt"
  wait_for_url "https://127.0.0.1:$lhttps_port/version" -k
}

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

# The same with a new connection for every request; prints "requests/s errors". The errors are
# refusals (non-2xx), failed connects and time-outs: wrk counts the close that ends each answer as
# a read error when the answer does not say "Connection: close" itself, as zentrel's does not.
measure_close() {
  local url=$1 out
  out=$(wrk -t2 -c10 -d"${duration}s" --latency -H "Connection: close" "$url")
  python3 - "$out" <<'PY'
import re, sys
text = sys.argv[1]
errors = sum(int(x) for x in re.findall(r"Non-2xx or 3xx responses:\s+(\d+)", text))
m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
if m:
    errors += int(m.group(1)) + int(m.group(4))
print(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1), errors)
PY
}

# A handshake storm against the https port $1 with the probe beside it; prints the probe's line.
storm() {
  local port=$1 seconds=$2 clients=()
  for _ in 1 2 3 4; do
    openssl s_time -connect "127.0.0.1:$port" -new -time "$seconds" -www /version >/dev/null 2>&1 &
    clients+=($!)
  done
  python3 "$here/bench/tls_probe.py" "$port" "$seconds" 0.1 /version 5
  for pid in "${clients[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# The median ("inf" counts as never: a probe's p90 when a tenth of it was not answered).
median() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

storm_seconds=$(( duration * 2 < 10 ? 10 : duration * 2 ))

run_level() {
  local level=$1 label=$2
  start_zentrels "$level"
  [ -n "$lpid" ] || start_lighttpd
  cmp -s <(curl -sf "http://127.0.0.1:$http_port/small.txt") "$work/lighttpd/docroot/small.txt" ||
    { echo "http_static: zentrel does not serve the file" >&2; exit 1; }
  cmp -s <(curl -sfk "https://127.0.0.1:$https_port/version") "$work/lighttpd/docroot/version" ||
    { echo "http_static: the two /version replies differ" >&2; exit 1; }
  echo "== zentrel logging at minLevel $level ($label)"

  # name zentrel-url lighttpd-url zentrel-pid
  local cases=(
    "version-http|http://127.0.0.1:$http_port/version|http://127.0.0.1:$lhttp_port/version|$zhttp"
    "version-https|https://127.0.0.1:$https_port/version|https://127.0.0.1:$lhttps_port/version|$zhttps"
    "static|http://127.0.0.1:$http_port/small.txt|http://127.0.0.1:$lhttp_port/small.txt|$zhttp"
  )
  declare -A ratio cpu_ratio
  printf "%-14s %-5s %-9s %12s %9s %12s %7s\n" case conns server "requests/s" "p99 ms" "cpu us/req" errors
  local entry name zurl lurl zpid_case c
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

  # A new connection per request: zentrel with the owner check (the default) and without it,
  # and lighttpd, in turns.
  wrk -t2 -c10 -d1s -H "Connection: close" "http://127.0.0.1:$http_port/version" >/dev/null
  wrk -t2 -c10 -d1s -H "Connection: close" "http://127.0.0.1:$shared_port/version" >/dev/null
  wrk -t2 -c10 -d1s -H "Connection: close" "http://127.0.0.1:$lhttp_port/version" >/dev/null
  local cr=() sr=() lcr=() ce=0 se=0 le2=0 r e
  for _ in $(seq "$rounds"); do
    read -r r e < <(measure_close "http://127.0.0.1:$http_port/version"); cr+=("$r"); ce=$((ce + e))
    read -r r e < <(measure_close "http://127.0.0.1:$shared_port/version"); sr+=("$r"); se=$((se + e))
    read -r r e < <(measure_close "http://127.0.0.1:$lhttp_port/version"); lcr+=("$r"); le2=$((le2 + e))
  done
  local crps srps lcrps
  crps=$(median "${cr[@]}"); srps=$(median "${sr[@]}"); lcrps=$(median "${lcr[@]}")
  printf "%-14s %-5s %-9s %12.0f %9s %12s %7s\n" new-connection 10 zentrel "$crps" "" "" "$ce"
  printf "%-14s %-5s %-9s %12.0f %9s %12s %7s\n" new-connection 10 unchecked "$srps" "" "" "$se"
  printf "%-14s %-5s %-9s %12.0f %9s %12s %7s\n" new-connection 10 lighttpd "$lcrps" "" "" "$le2"
  local check_ratio close_ratio
  check_ratio=$(python3 -c "print(f'{$crps / $srps:.2f}')")
  close_ratio=$(python3 -c "print(f'{$crps / $lcrps:.2f}')")

  # The handshake storm, in turns.
  local zp90=() lp90=() line
  printf "%-14s %-5s %-9s %s\n" case conns server "probe (ms)"
  for _ in $(seq "$rounds"); do
    line=$(storm "$https_port" "$storm_seconds")
    printf "%-14s %-5s %-9s %s\n" storm-https 4 zentrel "$line"
    zp90+=("$(awk '{for (i = 1; i < NF; i++) if ($i == "p90") print $(i + 1)}' <<<"$line")")
    line=$(storm "$lhttps_port" "$storm_seconds")
    printf "%-14s %-5s %-9s %s\n" storm-https 4 lighttpd "$line"
    lp90+=("$(awk '{for (i = 1; i < NF; i++) if ($i == "p90") print $(i + 1)}' <<<"$line")")
  done
  local zstorm lstorm storm_ok
  zstorm=$(median "${zp90[@]}"); lstorm=$(median "${lp90[@]}")
  storm_ok=$(python3 -c "print('ok' if float('$zstorm') <= 1.5 * float('$lstorm') + 20 else 'OVER')")

  local worst_cpu summary sep
  worst_cpu=$(printf '%s\n' "${cpu_ratio[@]}" | sort -g | tail -1)
  summary="ratios (minLevel $level):"
  sep=" "
  for entry in "${cases[@]}"; do
    name=${entry%%|*}
    summary+="$sep$name c1 ${ratio[$name-1]} c10 ${ratio[$name-10]}"
    [ -n "$extra_connections" ] && summary+=" c$extra_connections ${ratio[$name-$extra_connections]}"
    sep=" | "
  done
  echo "$summary | cpu/req $worst_cpu | new connection $close_ratio | owner check $check_ratio (aim >= 0.95)" \
    "| storm p90 zentrel $zstorm ms lighttpd $lstorm ms (aim <= 1.5 x + 20 ms) $storm_ok"
  stop_zentrels
}

run_level "$sample_level" "the sample configuration's level"
run_level 1 "debug records filtered out"
