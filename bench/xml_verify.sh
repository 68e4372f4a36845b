#!/usr/bin/env bash
# Side-by-side benchmark: verifying an enveloped signature over XML documents of 1, 8 and 50 MB
# by `zentrel-sign VerifyXML` and by `xmlsec1 --verify`, on the same files in the same run.
# Reports the median wall time of each (process start included), zentrel's ratio, and
# zentrel's time per megabyte, which stays flat when verification grows linearly. The last line
# holds the ratios (zentrel / xmlsec1).
#
#   bench/xml_verify.sh [build-dir] [rounds]
# Environment: ZENTREL_BENCH_XML_MB (sizes, default "1 8 50").
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
# A median of fewer runs swings by a fifth at 1 MB, where start-up is most of the time.
rounds=${2:-9}
sizes=${ZENTREL_BENCH_XML_MB:-1 8 50}
for tool in xmlsec1 openssl python3; do
  command -v "$tool" >/dev/null || { echo "xml_verify: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
name=xml_verify
. "$here/bench/pdf_bench_common.sh"

# make_xml PATH MEGABYTES: records with text, attributes and a large Base64 blob, and an
# enveloped signature template.
make_xml() {
  python3 - "$1" "$2" <<'PY'
import base64, os, sys
path, megabytes = sys.argv[1], int(sys.argv[2])
target = megabytes * 1024 * 1024
with open(path, "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<records xmlns="urn:bench">\n')
    written, n = 0, 0
    while written < target * 3 // 4:
        line = '  <record id="r%d" kind="entry">text &amp; more %d</record>\n' % (n, n)
        f.write(line)
        written += len(line)
        n += 1
    f.write('  <blob>%s</blob>\n' % base64.b64encode(os.urandom(max(0, target - written) * 3 // 4)).decode())
    f.write('<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>'
            '<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
            '<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
            '<Reference URI=""><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
            '</Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference>'
            '</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>\n')
    f.write('</records>\n')
PY
}

zentrel_verify() {  # file
  printf '{"contentType":"files","files":["%s"],"options":["VAXEL_OPTION_DONT_CERT_CHAIN","VAXEL_OPTION_DONT_CERT_TIME"]}' \
    "$1" | "$sign" VerifyXML
}
xmlsec_verify() {  # file
  xmlsec1 --verify --trusted-pem "$pki/root.pem" --untrusted-pem "$pki/signer.pem" "$1" >/dev/null 2>&1
}

for mb in $sizes; do
  make_xml "$work/t$mb.xml" "$mb"
  xmlsec1 --sign --privkey-pem "$pki/signer.key,$pki/signer.pem" --output "$work/s$mb.xml" "$work/t$mb.xml"
  rm -f "$work/t$mb.xml"
  # Both verifiers must accept the document before anything is timed.
  xmlsec_verify "$work/s$mb.xml" || { echo "xml_verify: xmlsec1 does not verify $mb MB" >&2; exit 1; }
  zentrel_verify "$work/s$mb.xml" 2>/dev/null | grep -q '"error":1,' || {
    echo "xml_verify: zentrel-sign does not verify $mb MB:" >&2; zentrel_verify "$work/s$mb.xml" | head -c 600 >&2; exit 1; }
done

echo "xml_verify: enveloped RSA-SHA256 signature, median of $rounds runs (ms), the tools taking turns"
printf '%-8s %10s %10s %8s %12s\n' MB zentrel xmlsec1 ratio zentrel/MB
summary="ratios:"
for mb in $sizes; do
  read -r z x < <(paired_median_ms "zentrel_verify $work/s$mb.xml" "xmlsec_verify $work/s$mb.xml")
  r=$(awk -v a="$z" -v b="$x" 'BEGIN{printf "%.2f", a/b}')
  printf '%-8s %10s %10s %8s %12s\n' "$mb" "$z" "$x" "$r" "$(awk -v a="$z" -v m="$mb" 'BEGIN{printf "%.1f", a/m}')"
  summary+=" verify ${mb}MB=$r;"
done
echo "${summary%;}"
