#!/usr/bin/env bash
# Runs the hostile-document verification cases (XML corpus, decryption tamperings, PDF digests
# and revisions) and prints one line per case and a summary. Usage:
#   bash tests/tools/hostile-verify.sh [BUILD_DIR]
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build}
status=0
run() {  # program, gtest filter
  local program=$build/tests/$1/test_${1//\//_} out
  [ -x "$program" ] || { echo "hostile: $program is not built" >&2; status=1; return; }
  out=$("$program" --gtest_filter="$2" 2>&1)
  [ $? -eq 0 ] || status=1
  # The corpus prints its own lines; every other case is one gtest line.
  grep -E '^hostile-' <<<"$out"
  grep -E '^\[ +(OK|FAILED) +\] [A-Za-z]' <<<"$out" | grep -v 'HostileXml.EachCase' |
    sed -E 's/^\[ +(OK|FAILED) +\] ([^ ]+).*/hostile \2: \1/'
}
run xmlsig 'HostileXml.*:EnvelopedXPath.*:SecureValidation*:ReferenceSources.*'
run xmlenc 'XmlDecryptionOfOurs.FailuresAndTheNamedCertificate'
run signing/pdf 'VerifyPdf.Md5DigestsAreRefused:VerifyPdf.LaterUpdatesStayVisibleInTheRevision'
if [ $status -eq 0 ]; then echo "hostile summary: all cases as expected"; else echo "hostile summary: FAILURES"; fi
exit $status
