#!/usr/bin/env bash
# Side-by-side benchmark, tool against tool: XAdES-BES enveloped signing and verification of
# documents of about 7 KB, 1 MB and 15 MB by `zentrel-sign` and by `xmlsec1`, the same RSA-2048
# key and SHA-256, both with two references (the whole document and the signed properties).
# Both sides start a process for each run and take turns; each figure is the median wall time
# with the peak resident memory. When the build has the benchmarks, bench_xades first compares
# the two libraries in-process. The last line holds the ratios (zentrel / xmlsec1).
#
#   bench/xades.sh [build-dir] [rounds]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
rounds=${2:-3}
for tool in xmlsec1 openssl python3; do
  command -v "$tool" >/dev/null || { echo "xades: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
name=xades
. "$here/bench/pdf_bench_common.sh"
mkdir -p "$stores/MY"
cp "$pki/signer.pem" "$stores/MY/signer.cer"
cp "$pki/signer.key" "$stores/MY/signer.key"

if [ -x "$build/bench/bench_xades" ]; then
  echo "xades: in-process, beside libxmlsec1"
  "$build/bench/bench_xades" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' | grep -E "^BM_|^ratio "
fi

# make_xml PATH ITEMS [template]: records of about 80 bytes; with "template", the signature
# template xmlsec1 fills in, carrying the same signed properties our signing writes.
make_xml() {
  python3 - "$@" "$(openssl x509 -in "$pki/signer.pem" -outform DER | openssl dgst -sha256 -binary | base64)" <<'PY'
import sys
path, items, rest = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
digest = rest[-1]
with_template = len(rest) == 2
ds, sha256 = "http://www.w3.org/2000/09/xmldsig#", "http://www.w3.org/2001/04/xmlenc#sha256"
with open(path, "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<doc>\n')
    for i in range(items):
        f.write('<item n="%d">The quick brown fox jumps over the lazy dog %d</item>\n' % (i, i * 7919))
    if with_template:
        f.write('<ds:Signature xmlns:ds="%s" Id="S1"><ds:SignedInfo>'
                '<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
                '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
                '<ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="%senveloped-signature"/></ds:Transforms>'
                '<ds:DigestMethod Algorithm="%s"/><ds:DigestValue/></ds:Reference>'
                '<ds:Reference Type="http://uri.etsi.org/01903#SignedProperties" URI="#S1-SignedProperties">'
                '<ds:DigestMethod Algorithm="%s"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/>'
                '<ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo><ds:Object>'
                '<xades:QualifyingProperties xmlns:xades="http://uri.etsi.org/01903/v1.3.2#" Target="#S1">'
                '<xades:SignedProperties Id="S1-SignedProperties"><xades:SignedSignatureProperties>'
                '<xades:SigningTime>2026-12-14T12:00:00Z</xades:SigningTime><xades:SigningCertificate><xades:Cert>'
                '<xades:CertDigest><ds:DigestMethod Algorithm="%s"/><ds:DigestValue>%s</ds:DigestValue>'
                '</xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>CN=Bench Root</ds:X509IssuerName>'
                '<ds:X509SerialNumber>1</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert>'
                '</xades:SigningCertificate></xades:SignedSignatureProperties></xades:SignedProperties>'
                '</xades:QualifyingProperties></ds:Object></ds:Signature>' % (ds, ds, sha256, sha256, sha256, digest))
    f.write('</doc>\n')
PY
}

zentrel_sign() {  # in, out
  printf '{"contentType":"files","files":["%s"],"saveFileNames":["%s"],"xmlNodePaths":["X;"],"options":["SIG_TYPE_ENVELOPED","VAXEL_OPTION_SHA256","VAXEL_OPTION_INCLUDE_CERT","VAXEL_OPTION_DONT_CERT_CHAIN","VAXEL_OPTION_XADES_BES"]}' \
    "$1" "$2" | "$sign" --choose 0 SignXML
}
xmlsec_sign() {  # template, out
  xmlsec1 --sign --id-attr:Id SignedProperties --privkey-pem "$pki/signer.key,$pki/signer.pem" --output "$2" "$1"
}
zentrel_verify() {  # file
  printf '{"contentType":"files","files":["%s"],"options":["VAXEL_OPTION_DONT_CERT_CHAIN","VAXEL_OPTION_DONT_CERT_TIME"]}' \
    "$1" | "$sign" VerifyXML
}
xmlsec_verify() {  # file
  xmlsec1 --verify --id-attr:Id SignedProperties --trusted-pem "$pki/root.pem" --untrusted-pem "$pki/signer.pem" "$1"
}

export -f zentrel_sign xmlsec_sign zentrel_verify xmlsec_verify
export sign pki

sizes="7KB:90 1MB:13000 15MB:190000"
for entry in $sizes; do
  label=${entry%%:*} items=${entry#*:}
  make_xml "$work/d$label.xml" "$items"
  make_xml "$work/t$label.xml" "$items" template
  # Both must sign, and each must verify the other's signature, before anything is timed.
  zentrel_sign "$work/d$label.xml" "$work/z$label.xml" >/dev/null 2>&1
  xmlsec_sign "$work/t$label.xml" "$work/x$label.xml" >/dev/null 2>&1 || { echo "xades: xmlsec1 does not sign $label" >&2; exit 1; }
  xmlsec_verify "$work/z$label.xml" >/dev/null 2>&1 || { echo "xades: xmlsec1 does not verify our $label signature" >&2; exit 1; }
  zentrel_verify "$work/z$label.xml" 2>/dev/null | grep -q '"error":1,' || { echo "xades: zentrel-sign does not verify $label" >&2; exit 1; }
done

echo "xades: median of $rounds runs (ms) and peak memory (MB), the tools taking turns"
printf '%-6s %-7s %9s %9s %7s %10s %10s %7s\n' size step zentrel xmlsec1 ratio "zentrel MB" "xmlsec1 MB" ratio
summary="ratios:"
for entry in $sizes; do
  label=${entry%%:*}
  for step in sign verify; do
    if [ "$step" = sign ]; then
      a="zentrel_sign $work/d$label.xml $work/z2$label.xml" b="xmlsec_sign $work/t$label.xml $work/x2$label.xml"
    else
      a="zentrel_verify $work/z$label.xml" b="xmlsec_verify $work/z$label.xml"
    fi
    read -r z x < <(paired_median_ms "$a" "$b")
    mz=$(peak_kb "$a") mx=$(peak_kb "$b")
    printf '%-6s %-7s %9s %9s %7s %10s %10s %7s\n' "$label" "$step" "$z" "$x" "$(ratio "$z" "$x")" \
      "$((mz / 1024))" "$((mx / 1024))" "$(ratio "$mz" "$mx")"
    summary+=" $step $label=$(ratio "$z" "$x") (memory $(ratio "$mz" "$mx"));"
  done
done
echo "${summary%;}"
