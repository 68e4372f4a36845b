#!/usr/bin/env bash
# Time and memory of the service for large request bodies, as `curl -d` sends them: a 16 MB form
# body to /version (which reads none of it), a 2 MB /verifyPDF body (curl asks "Expect:
# 100-continue" above 1 MB) with and without that header, and ten 150 MB /verifyPDF bodies at
# once. Resident memory is read before, at its peak, and 5 s after the answers.
#
#   bench/request_bodies.sh [build-dir]
# Prints one line per measurement and a last line "rss: 5 s after N MiB over before (limit 64 MiB) ok|OVER".
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "request_bodies: $tool is missing" >&2; exit 1; }
done
# shellcheck source=bench/service.sh
. "$here/bench/service.sh"
bench_setup "$build"

port=$(free_port)
# With the program that PDF documents are verified in, which zentrel starts from its own folder.
mkdir -p "$work/plain/app"
cp "$build/src/host/zentrel" "$build/src/host/zentrel-pdf-worker" "$work/plain/app/"
bench_start_zentrel plain "[logging]
fileName=%data%/logs/zentrel.log
minLevel=1
[listener]
ports=$port
$(bench_no_tls_keys plain)"
url="http://127.0.0.1:$port"
wait_for_url "$url/version"

python3 - "$work" <<'PY'
import base64, sys
work = sys.argv[1]
with open(f"{work}/form.txt", "wb") as f:
    f.write(b"a=b&" * (16 * 1000 * 1000 // 4))
def verify_body(size):
    raw = (b"%PDF-1.4\n" + b"x" * size)[: size * 3 // 4]
    return b'{"contentType":"bytes","bytes":["' + base64.b64encode(raw) + b'"]}'
with open(f"{work}/verify-2mb.json", "wb") as f:
    f.write(verify_body(2 * 1000 * 1000))
with open(f"{work}/verify-150mb.json", "wb") as f:
    f.write(verify_body(150 * 1000 * 1000))
PY

mib() { echo $(($1 / 1024)); }
settled() { sleep 5; rss_kib "$zpid"; }

curl -s -o /dev/null "$url/version"
before=$(rss_kib "$zpid")
echo "rss before: $(mib "$before") MiB"
t=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -d @"$work/form.txt" "$url/version")
echo "curl -d @16MB $url/version: ${t% *} in ${t#* } s, rss 5 s after: $(mib "$(settled)") MiB"
t=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -H 'Content-Type: application/json' \
  --data-binary @"$work/verify-2mb.json" "$url/verifyPDF")
echo "curl 2 MB /verifyPDF: ${t% *} in ${t#* } s"
t=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -H 'Expect:' -H 'Content-Type: application/json' \
  --data-binary @"$work/verify-2mb.json" "$url/verifyPDF")
echo "curl 2 MB /verifyPDF, -H Expect:: ${t% *} in ${t#* } s"

base=$(rss_kib "$zpid")
pids=()
for i in $(seq 10); do
  curl -s -o "$work/answer-$i" -w '%{http_code}\n' -H 'Content-Type: application/json' \
    --data-binary @"$work/verify-150mb.json" "$url/verifyPDF" >"$work/code-$i" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
codes=$(cat "$work"/code-* | sort | uniq -c | tr -s ' ' | tr '\n' ' ')
after=$(settled)
echo "ten 150 MB /verifyPDF at once: answers ${codes}, rss before $(mib "$base") MiB," \
  "peak $(mib "$(peak_rss_kib "$zpid")") MiB, 5 s after $(mib "$after") MiB"
over=$(((after - before) / 1024))
verdict=ok
[ "$over" -le 64 ] || verdict=OVER
echo "rss: 5 s after ${over} MiB over before (limit 64 MiB) $verdict"
