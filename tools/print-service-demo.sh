#!/usr/bin/env bash
# Prints through the running service the way a web page does: a private zentrel with the print
# plug-in, the stand-in reader as the installed Reader (build/tools/reader-standin) and fake
# lp/lpstat (tests/fixtures/print/bin) that put each job into $ZENTREL_FAKE_SPOOL/jobs. Then
#   curl -s --cacert VarnookRoot.crt -d @tests/fixtures/print/zip-request.json https://localhost:$PORT/printPDF
# and the spool's jobs are listed, compared with the two PDFs of the archive.
# Everything lives in a temporary folder, removed at the end.
# Usage: tools/print-service-demo.sh [REQUEST.json [PATH]]   (default: the zip request, /printPDF)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZENTREL_BUILD_DIR:-$here/build}
request=$(realpath "${1:-$here/tests/fixtures/print/zip-request.json}")
path=${2:-/printPDF}
for f in "$build/src/host/zentrel" "$build/src/host/plugins/libTessarin.so" "$build/tools/reader-standin"; do
  [ -e "$f" ] || { echo "print-service-demo: $f is missing (build first)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/print-service-demo-XXXXXX")
zpid=""
cleanup() {
  [ -n "$zpid" ] && kill "$zpid" 2>/dev/null && wait "$zpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run XDG_CONFIG_DIRS=$work/etc-xdg
export TMPDIR=$work/tmp QT_QPA_PLATFORM=offscreen ZENTREL_FAKE_SPOOL=$work/spool
export PATH="$here/tests/fixtures/print/bin:$PATH"
if [ "$(id -u)" -eq 0 ]; then export ZENTREL_ALLOW_ROOT=1; fi
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_DIRS/TORVEX" "$TMPDIR" "$ZENTREL_FAKE_SPOOL" "$work/program/plugins"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'Office\nLab\n' > "$ZENTREL_FAKE_SPOOL/printers"
echo Office > "$ZENTREL_FAKE_SPOOL/default"
printf '[AppPaths]\nAcroRd32.exe=%s\n' "$build/tools/reader-standin" > "$XDG_CONFIG_DIRS/TORVEX/zentrel.conf"
cp "$build/src/host/zentrel" "$work/program/"
cp "$build/src/host/plugins/libTessarin.so" "$work/program/plugins/"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/program/zentrel.ini" <<INI
[logging]
fileName=$work/zentrel.log
[listener]
ports=$PORT
[adobeprintplugin]
DDEServerName=AcroViewR17
INI

"$work/program/zentrel" -intray >"$work/zentrel.out" 2>&1 &
zpid=$!
data=$XDG_DATA_HOME/TORVEX/Zentrel
for _ in $(seq 150); do
  [ -s "$data/current.port" ] && break
  sleep 0.2
done
[ -s "$data/current.port" ] || { echo "print-service-demo: zentrel did not start" >&2; cat "$work/zentrel.out" >&2; exit 1; }

cd "$data"
echo "\$ curl -s --cacert VarnookRoot.crt -d @$(basename "$request") https://localhost:$PORT$path"
curl -s --cacert VarnookRoot.crt -d @"$request" "https://localhost:$PORT$path"
echo
echo "--- $ZENTREL_FAKE_SPOOL/jobs:"
for job in "$ZENTREL_FAKE_SPOOL"/jobs/*; do
  [ -e "$job" ] || { echo "(no job)"; break; }
  same=""
  for pdf in "$here"/tests/fixtures/print/{one,two}.pdf; do
    cmp -s "$job" "$pdf" && same=" (same bytes as $(basename "$pdf"))"
  done
  echo "$(basename "$job"): $(pdfinfo "$job" 2>/dev/null | grep -E '^Pages:' | tr -s ' ')$same"
done
echo "--- left in the temporary folder: $(ls -A "$TMPDIR" | grep -c '^zentrel-print-' || true) print folder(s)"
