# Sourced by the benchmark scripts: a private copy of zentrel in a temporary folder with its
# own HOME and XDG folders, started on a free loopback port and stopped when the script ends.
#
#   bench_setup BUILD_DIR          makes $work (app/, data/, …) and copies zentrel into it
#   bench_start_zentrel INI_TEXT   writes app/zentrel.ini and starts zentrel; sets $zpid
#   bench_keep_pid PID             stops that process too when the script ends
#   free_port                      a loopback port that was free a moment ago
#   wait_for_url URL               waits until URL answers (10 s at most)
#   rss_kib PID / peak_rss_kib PID resident memory now / at its highest (from /proc)
#   cpu_ticks PID                  user+system clock ticks the process has used

pids=()
work=""

bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "$work" ] && rm -rf "$work"
}

bench_keep_pid() { pids+=("$1"); }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

bench_setup() {
  local build=$1
  [ -x "$build/src/host/zentrel" ] || { echo "bench: no zentrel in $build (build it first)" >&2; exit 1; }
  work=$(mktemp -d)
  trap bench_cleanup EXIT
  mkdir -p "$work/app/docroot" "$work/data" "$work/run" "$work/home" "$work/machine-certstore"
  chmod 700 "$work/run"
  cp "$build/src/host/zentrel" "$work/app/"
}

bench_start_zentrel() {
  printf '%s\n' "$1" > "$work/app/zentrel.ini"
  ZENTREL_ALLOW_ROOT=1 ZENTREL_MACHINE_CERTSTORE="$work/machine-certstore" ZENTREL_SYSTEM_TRUST_BUNDLE= \
    XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" \
    HOME="$work/home" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="${QT_LOGGING_RULES:-}" \
    "$work/app/zentrel" -intray >"$work/zentrel.out" 2>&1 &
  zpid=$!
  pids+=("$zpid")
}

wait_for_url() {
  local url=$1
  shift
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$@" "$url" && return 0
    sleep 0.1
  done
  echo "bench: $url does not answer" >&2
  return 1
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
peak_rss_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
