#!/usr/bin/env bash
# Side-by-side benchmark: verifying an enveloped signature over XML documents of 1, 8 and 50 MB
# by `zentrel-sign VerifyXML` and by `xmlsec1 --verify`, on the same files in the same run.
# Reports the median wall time of each (process start included), zentrel's ratio, zentrel's
# time per megabyte, which stays flat when verification grows linearly, and the peak memory of
# each; then the same for a changed copy of the largest document, which both must refuse. A
# second table holds shapes whose cost is not the size: an XPath Filter 2.0 subtraction over a
# megabyte of some 400,000 nodes, enveloped XPath over some 100,000 nodes, and exclusive
# canonicalization of 50,000 elements under a root that declares 250 namespaces (an element may
# have at most xmlAttributesPerElement attributes, 4096 by default). The last
# line holds the ratios (zentrel / xmlsec1).
#
#   bench/xml_verify.sh [build-dir] [rounds]
# Environment: ZENTREL_BENCH_XML_MB (sizes, default "1 8 50"); ZENTREL_BENCH_XML_SHAPES=0 leaves
# out the second table; ZENTREL_BENCH_BUSY=N runs N busy loops beside both tools for the whole
# run (a machine with other work: the process's time is processor time, and a document that
# xmlsec1 verifies there must verify as well).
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

start_busy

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

export -f zentrel_verify xmlsec_verify
export sign pki
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }

# The largest document with one record changed: both must refuse it.
largest=${sizes##* }
sed 's/text \&amp; more 7</text \&amp; more 8</' "$work/s$largest.xml" >"$work/c$largest.xml"
xmlsec_verify "$work/c$largest.xml" && { echo "xml_verify: xmlsec1 verifies the changed copy" >&2; exit 1; }
answer=$(zentrel_verify "$work/c$largest.xml" 2>/dev/null || true)
grep -q '"errorMessage":"Signature INVALID"' <<<"$answer" || {
  echo "xml_verify: zentrel-sign does not refuse the changed copy: ${answer:0:600}" >&2; exit 1; }

echo "xml_verify: enveloped RSA-SHA256 signature, median of $rounds runs (ms) and peak memory (MiB), the tools taking turns, $busy busy loops beside"
printf '%-10s %10s %10s %8s %12s %11s %11s %8s\n' MB zentrel xmlsec1 ratio zentrel/MB "zentrel MiB" "xmlsec1 MiB" ratio
summary="ratios:"
for entry in $sizes "changed:c$largest"; do
  label=${entry%%:*} file=$work/s$entry.xml mb=$entry
  [ "$label" = changed ] && file=$work/${entry#*:}.xml mb=$largest label="${largest}-changed"
  read -r z x < <(paired_median_ms "zentrel_verify $file" "xmlsec_verify $file")
  mz=$(peak_kb "zentrel_verify $file") mx=$(peak_kb "xmlsec_verify $file")
  printf '%-10s %10s %10s %8s %12s %11s %11s %8s\n' "$label" "$z" "$x" "$(ratio "$z" "$x")" \
    "$(awk -v a="$z" -v m="$mb" 'BEGIN{printf "%.1f", a/m}')" "$((mz / 1024))" "$((mx / 1024))" "$(ratio "$mz" "$mx")"
  summary+=" verify ${label}MB=$(ratio "$z" "$x") (memory $(ratio "$mz" "$mx"));"
done

if [ "${ZENTREL_BENCH_XML_SHAPES:-1}" != 0 ]; then
  # make_shape PATH KIND: a signature template over a document of that shape.
  make_shape() {
    python3 - "$1" "$2" <<'PY'
import sys
path, kind = sys.argv[1], sys.argv[2]
ds = "http://www.w3.org/2000/09/xmldsig#"
if kind == "filter2":
    c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"
    transforms = ('<Transform Algorithm="http://www.w3.org/2002/06/xmldsig-filter2"><f:XPath '
                  'xmlns:f="http://www.w3.org/2002/06/xmldsig-filter2" xmlns:dsig="%s" Filter="subtract">'
                  'here()/ancestor::dsig:Signature[1]</f:XPath></Transform>' % ds)
    body = "".join('<r a="%d">%d</r>' % (n % 10, n % 100) for n in range(80000))
elif kind == "xpath":
    c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"
    transforms = ('<Transform Algorithm="http://www.w3.org/TR/1999/REC-xpath-19991116"><XPath xmlns:dsig="%s">'
                  'not(ancestor-or-self::dsig:Signature)</XPath></Transform>' % ds)
    body = "".join('<r a="%d">%d</r>' % (n % 10, n) for n in range(26000))
else:
    c14n = "http://www.w3.org/2001/10/xml-exc-c14n#"
    transforms = ('<Transform Algorithm="%senveloped-signature"/><Transform Algorithm="%s"/>' % (ds, c14n))
    body = "<e/>" * 50000
declarations = "".join(' xmlns:n%d="urn:n%d"' % (n, n) for n in range(250)) if kind == "namespaces" else ""
with open(path, "w") as f:
    f.write('<doc%s>%s<Signature xmlns="%s"><SignedInfo><CanonicalizationMethod Algorithm="%s"/>'
            '<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><Reference URI="">'
            '<Transforms>%s</Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>'
            '<DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/>'
            '</X509Data></KeyInfo></Signature></doc>\n' % (declarations, body, ds, c14n, transforms))
PY
  }
  shapes="filter2 xpath namespaces"
  for shape in $shapes; do
    make_shape "$work/t-$shape.xml" "$shape"
    xmlsec1 --sign --privkey-pem "$pki/signer.key,$pki/signer.pem" --output "$work/s-$shape.xml" "$work/t-$shape.xml"
    xmlsec_verify "$work/s-$shape.xml" || { echo "xml_verify: xmlsec1 does not verify $shape" >&2; exit 1; }
    answer=$(zentrel_verify "$work/s-$shape.xml" 2>/dev/null || true)
    grep -q '],"error":1,' <<<"$answer" || { echo "xml_verify: zentrel-sign does not verify $shape: ${answer:0:600}" >&2; exit 1; }
  done
  # Some of these take xmlsec1 seconds: fewer rounds.
  shape_rounds=$(( rounds < 3 ? rounds : 3 ))
  echo "xml_verify: shapes, median of $shape_rounds runs (ms) and peak memory (MiB)"
  printf '%-10s %8s %10s %10s %8s %11s %11s %8s\n' shape KB zentrel xmlsec1 ratio "zentrel MiB" "xmlsec1 MiB" ratio
  for shape in $shapes; do
    file=$work/s-$shape.xml
    read -r z x < <(rounds=$shape_rounds paired_median_ms "zentrel_verify $file" "xmlsec_verify $file")
    mz=$(peak_kb "zentrel_verify $file") mx=$(peak_kb "xmlsec_verify $file")
    printf '%-10s %8s %10s %10s %8s %11s %11s %8s\n' "$shape" "$(( $(stat -c %s "$file") / 1024 ))" "$z" "$x" \
      "$(ratio "$z" "$x")" "$((mz / 1024))" "$((mx / 1024))" "$(ratio "$mz" "$mx")"
    summary+=" $shape=$(ratio "$z" "$x") (memory $(ratio "$mz" "$mx"));"
  done
fi
echo "${summary%;}"
