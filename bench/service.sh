# Sourced by the benchmark scripts: private copies of zentrel in a temporary folder, each with its
# own HOME and XDG folders, started on free loopback ports and stopped when the script ends.
#
#   bench_setup BUILD_DIR               makes $work and remembers where zentrel was built
#   bench_start_zentrel NAME INI_TEXT   copies zentrel to $work/NAME/app, writes its zentrel.ini,
#                                       starts it; sets $zpid
#   bench_no_tls_keys NAME              listener keys that keep instance NAME on plain HTTP
#   bench_keep_pid PID                  stops that process too when the script ends
#   free_port                           a loopback port that was free a moment ago
#   wait_for_url URL [curl options]     waits until URL answers (10 s at most)
#   rss_kib PID / peak_rss_kib PID      resident memory now / at its highest (from /proc)
#   cpu_ticks PID                       user+system clock ticks the process has used

pids=()
work=""
bench_build=""

bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "$work" ] && rm -rf "$work"
}

bench_keep_pid() { pids+=("$1"); }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

bench_setup() {
  bench_build=$1
  [ -x "$bench_build/src/host/zentrel" ] || { echo "bench: no zentrel in $bench_build (build it first)" >&2; exit 1; }
  work=$(mktemp -d)
  trap bench_cleanup EXIT
}

# The certificate is pointed at a place where no file can exist, so the port serves plain HTTP
# as it does without a certificate (and the certificate set-up asks nothing).
bench_no_tls_keys() {
  touch "$work/$1/no-tls"
  printf 'useSystemCertStore=true\nsslCertFile=%s\nsslKeyFile=%s\n' "$work/$1/no-tls/Varnook.crt" \
    "$work/$1/no-tls/Varnook.pem"
}

bench_start_zentrel() {
  local name=$1 dir="$work/$1"
  mkdir -p "$dir/app/docroot" "$dir/data" "$dir/run" "$dir/home" "$dir/machine-certstore"
  chmod 700 "$dir/run"
  [ -x "$dir/app/zentrel" ] || cp "$bench_build/src/host/zentrel" "$dir/app/"
  printf '%s\n' "$2" > "$dir/app/zentrel.ini"
  env ZENTREL_ALLOW_ROOT=1 ZENTREL_MACHINE_CERTSTORE="$dir/machine-certstore" ZENTREL_SYSTEM_TRUST_BUNDLE= \
    XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/home/.config" XDG_RUNTIME_DIR="$dir/run" \
    HOME="$dir/home" QT_QPA_PLATFORM=offscreen ${BENCH_ENV:-} QT_LOGGING_RULES="${QT_LOGGING_RULES:-}" \
    "$dir/app/zentrel" -intray >"$dir/zentrel.out" 2>&1 &
  zpid=$!
  pids+=("$zpid")
}

wait_for_url() {
  local url=$1
  shift
  for _ in $(seq 150); do
    curl -sf -o /dev/null "$@" "$url" && return 0
    sleep 0.1
  done
  echo "bench: $url does not answer" >&2
  return 1
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
peak_rss_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
