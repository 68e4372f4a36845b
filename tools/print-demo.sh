#!/bin/bash
# Prints a PDF the way zentrel does, without a real reader or printer: the stand-in reader
# (build/tools/reader-standin) is the reader's App Path, fake lp/lpstat
# (tests/fixtures/print/bin) put the job into a spool folder, and printtool loads the print
# plug-in and prints. Everything lives in a temporary folder, removed at the end.
# Usage: tools/print-demo.sh FILE.pdf [PRINTER]      (printers: Office (default), Lab)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZENTREL_BUILD_DIR:-$here/build}
if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "Usage: $0 FILE.pdf [PRINTER]" >&2
  exit 2
fi
file=$(realpath "$1")
demo=$(mktemp -d "${TMPDIR:-/tmp}/print-demo-XXXXXX")
trap 'rm -rf "$demo"' EXIT
mkdir -p "$demo/home" "$demo/etc-xdg/TORVEX" "$demo/spool" "$demo/program" "$demo/run"
chmod 700 "$demo/run"
printf '[AppPaths]\nAcroRd32.exe=%s\n' "$build/tools/reader-standin" > "$demo/etc-xdg/TORVEX/zentrel.conf"
printf 'Office\nLab\n' > "$demo/spool/printers"
echo Office > "$demo/spool/default"
printf '[adobeprintplugin]\nDDEServerName=AcroViewR17\n' > "$demo/program/zentrel.ini"

cd "$demo/program"
command=(print "$file")
[ $# -ge 2 ] && command=(print-to "$file" "$2")
status=0
HOME=$demo/home XDG_CONFIG_HOME=$demo/home/.config XDG_CONFIG_DIRS=$demo/etc-xdg XDG_RUNTIME_DIR=$demo/run \
  ZENTREL_FAKE_SPOOL=$demo/spool PATH="$here/tests/fixtures/print/bin:$PATH" \
  "$build/tools/printtool" "${command[@]}" || status=$?
echo "--- spool folder:"
for job in "$demo"/spool/jobs/*; do
  [ -e "$job" ] || { echo "(no job)"; break; }
  echo "$(basename "$job"): $(pdfinfo "$job" 2>/dev/null | grep -E '^Pages:' | tr -s ' ')"
done
exit $status
