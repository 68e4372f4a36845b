# Sourced by the end-to-end scripts (tools/e2e-*.sh): zentrel programs side by side on this
# machine, each with its own HOME, runtime, data, configuration, cache and temporary folders and
# its own listener port, all below $work, stopped (with whatever else is in $pids) and $work
# removed at exit unless ZENTREL_KEEP_TEST_DIRS is set. Expects $here (the source tree) and
# $e2e_name (the script's name in messages).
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

# side NAME: private folders for one program, as environment assignments.
side() {
  local d=$work/$1
  mkdir -p "$d/home" "$d/run" "$d/data" "$d/config" "$d/cache" "$d/tmp" "$d/program"
  chmod 700 "$d/run"
  echo "HOME=$d/home XDG_RUNTIME_DIR=$d/run XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config XDG_CACHE_HOME=$d/cache TMPDIR=$d/tmp"
}

# start_zentrel NAME EXTRA_INI [ENV...]: a copy of zentrel with its own INI; waits until it has
# started. Its listener port is left in $started_port.
start_zentrel() {
  local name=$1 ini=$2; shift 2
  local d=$work/$name
  started_port=$(free_port)
  cp "$build/src/host/zentrel" "$d/program/zentrel"
  # Pictures from requests are decoded by the program beside it.
  cp "$build/src/host/zentrel-picture" "$d/program/zentrel-picture"
  printf '[logging]\nfileName=%s\n[listener]\nports=%s\n%b' "$d/zentrel.log" "$started_port" "$ini" > "$d/program/zentrel.ini"
  # The session's channel hosts and protocol only where the caller names them.
  env -u ZENTREL_VDP_HOST -u ZENTREL_ICA_HOST -u ZENTREL_SESSION_PROTOCOL $(side "$name") "$@" \
    "$d/program/zentrel" -intray >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q "Application has started" "$d/zentrel.log" 2>/dev/null && return; sleep 0.2; done
  echo "$e2e_name: $name did not start" >&2; cat "$d/zentrel.log" >&2; exit 1
}

# wait_line FILE TEXT [TRIES]: waits for TEXT in FILE (0.2 s a try, 100 tries by default, 20 s)
# and prints its line.
wait_line() {
  for _ in $(seq "${3:-100}"); do
    if grep -q -F "$2" "$1" 2>/dev/null; then grep -F "$2" "$1" | head -n1; return; fi
    sleep 0.2
  done
  echo "$e2e_name: \"$2\" did not appear in $1" >&2; exit 1
}
