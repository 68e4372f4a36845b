#!/usr/bin/env bash
# Side-by-side benchmark of XML documents in the numbers and sizes users make them, by
# `zentrel-sign` and by `xmlsec1` on the same input, taking turns:
#   - 200 records, each with its own enveloped signature by one certificate, verified with the
#     certificate's chain checked among the machine's trust anchors (xmlsec1 verifies the 200 signed
#     records, one file each, in one run);
#   - 150 elements encrypted by our own Encrypt, decrypted (xmlsec1: the 150 EncryptedData, one file
#     each, in one run);
#   - one EncryptedData for 101 recipients, the user's key last, decrypted;
#   - a detached signature by xmlsec1 over two files of 1.5 GB (sparse) and a small one, verified;
#   - a document of 100 MB signed by xmlsec1, verified;
#   - an element of 300 attributes signed by xmlsec1, verified.
# Each figure is the median wall time of the rounds (process start included). A row is "within"
# when zentrel takes at most three times xmlsec1's time plus 5 seconds.
#
#   bench/xml_volumes.sh [build-dir] [rounds]
# Environment: ZENTREL_BENCH_BUSY=N runs N busy loops beside both tools for the whole run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-${ZENTREL_BUILD_DIR:-$here/build}}" && pwd)
rounds=${2:-3}
for tool in xmlsec1 openssl python3; do
  command -v "$tool" >/dev/null || { echo "xml_volumes: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
name=xml_volumes
. "$here/bench/pdf_bench_common.sh"
# The machine's trust anchors beside the bench's root, as users have them.
bundle=/etc/ssl/certs/ca-certificates.crt
[ -f "$bundle" ] && export ZENTREL_SYSTEM_TRUST_BUNDLE="$bundle"
mkdir -p "$stores/MY"
cp "$pki/signer.pem" "$stores/MY/signer.cer"
cp "$pki/signer.key" "$stores/MY/signer.key"
# Another person's certificate, in no store: the other recipients.
openssl req -newkey rsa:2048 -nodes -keyout "$pki/other.key" -out "$pki/other.csr" -subj "/CN=Bench Other" 2>/dev/null
openssl x509 -req -in "$pki/other.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -CAcreateserial -days 30 \
  -extfile "$pki/ext" -out "$pki/other.pem" 2>/dev/null
mkdir -p "$stores/ADDRESSBOOK"
cp "$pki/other.pem" "$stores/ADDRESSBOOK/other.cer"

start_busy

# The folder zentrel-sign runs in: its settings let verification read the referenced files.
app="$work/app" && mkdir -p "$app/files"
printf '[signing]\nallowedReferenceSources=%s\n' "$app/files" >"$app/zentrel.ini"
sig_template='<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>REFS</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>'
enveloped_ref() {  # uri
  printf '<Reference URI="%s"><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference>' "$1"
}
xsign() {  # in out [id-element]
  local id=()
  [ -n "${3:-}" ] && id=(--id-attr:Id "$3")
  xmlsec1 --sign "${id[@]}" --privkey-pem "$pki/signer.key,$pki/signer.pem" --output "$2" "$1" 2>/dev/null
}
zentrel() {  # mode body-file [zentrel-sign options]
  (cd "$app" && "$sign" "${@:3}" "$1" <"$2")
}
expect_ok() {  # what json
  grep -q '"error":1,' <<<"$2" || { echo "xml_volumes: zentrel-sign does not pass $1: ${2:0:600}" >&2; exit 1; }
}
json_files() { printf '{"contentType":"files","files":["%s"]}' "$1"; }

echo "xml_volumes: making the documents" >&2
# 1. 200 signed records.
mkdir -p "$work/records"
for n in $(seq 0 199); do
  ref=$(enveloped_ref "#r$n")
  printf '<record Id="r%d"><n>%d</n><text>entry %d</text>%s</record>' "$n" "$n" $((n * 7919)) \
    "${sig_template/REFS/$ref}" >"$work/records/t$n.xml"
  xsign "$work/records/t$n.xml" "$work/records/r$n.xml" record
  rm "$work/records/t$n.xml"
done
{ printf '<records>'; for n in $(seq 0 199); do sed 's/<?xml[^>]*?>//' "$work/records/r$n.xml" | tr -d '\n'; done
  printf '</records>'; } >"$work/two-hundred.xml"
json_files "$work/two-hundred.xml" >"$work/two-hundred.json"

# 2. 150 elements encrypted by our Encrypt, and 3. one EncryptedData for 101 recipients.
signer_hash=$(openssl x509 -in "$pki/signer.pem" -outform DER | sha1sum | cut -c1-40 | sed 's/../& /g; s/ $//')
other_hash=$(openssl x509 -in "$pki/other.pem" -outform DER | sha1sum | cut -c1-40 | sed 's/../& /g; s/ $//')
python3 - "$work" "$signer_hash" "$other_hash" <<'PY'
import json, sys
work, signer, other = sys.argv[1:]
items = "".join("<s>secret %d</s>" % i for i in range(150))
json.dump({"contentType": "bytes", "bytes": ["XML:<doc>%s</doc>" % items], "xmlNodePaths": ["".join("%d;X;" % i for i in range(150))],
           "certificates": [{"certHash": signer}], "options": ["VAXEL_OPTION_INCLUDE_SN_ISSUER"]}, open(work + "/enc150.json", "w"))
json.dump({"contentType": "bytes", "bytes": ["XML:<doc><s>for many</s></doc>"], "xmlNodePaths": ["0;X;"],
           "certificates": [{"certHash": signer}], "options": ["VAXEL_OPTION_INCLUDE_SN_ISSUER"]}, open(work + "/enc1.json", "w"))
json.dump({"contentType": "bytes", "bytes": ["XML:<doc><s>other</s></doc>"], "xmlNodePaths": ["0;X;"],
           "certificates": [{"certHash": other}], "options": ["VAXEL_OPTION_INCLUDE_SN_ISSUER"]},
          open(work + "/enc-other.json", "w"))
PY
for what in enc150 enc1 enc-other; do
  answer=$(zentrel Encrypt "$work/$what.json" --choose 0)
  expect_ok "Encrypt $what" "$answer"
  python3 -c 'import json,sys; open(sys.argv[1],"w").write(json.loads(sys.stdin.read())["result"])' "$work/$what.xml" <<<"$answer"
done
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
mine = open(work + "/enc1.xml").read()
other = open(work + "/enc-other.xml").read()
start = other.index("<xenc:EncryptedKey")
end = other.index("</xenc:EncryptedKey>", start) + len("</xenc:EncryptedKey>")
at = mine.index("<xenc:EncryptedKey")
open(work + "/recipients.xml", "w").write(mine[:at] + other[start:end] * 100 + mine[at:])
# Each EncryptedData of the 150 as a document of its own, for xmlsec1, which opens one per document.
doc = open(work + "/enc150.xml").read()
parts = doc.split("<xenc:EncryptedData")
head = doc[:doc.index("<xenc:EncryptedData")]
for i, part in enumerate(parts[1:]):
    body = "<xenc:EncryptedData" + part[:part.index("</xenc:EncryptedData>") + len("</xenc:EncryptedData>")]
    open("%s/enc150-%d.xml" % (work, i), "w").write("<doc>" + body + "</doc>")
PY
for what in enc150 recipients; do
  python3 -c 'import json,sys; print(json.dumps({"contentType":"bytes","bytes":["XML:"+open(sys.argv[1]).read()]}))' \
    "$work/$what.xml" >"$work/dec-$what.json"
done

# 4. A detached signature over two files of 1.5 GB and a small one.
truncate -s 1536M "$app/files/first.bin" "$app/files/second.bin"
echo "a small file beside them" >"$app/files/small.txt"
refs=""
for f in first.bin second.bin small.txt; do
  refs+="<Reference URI=\"file://$app/files/$f\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
done
printf '%s' "${sig_template/REFS/$refs}" >"$work/detached.tmpl"
xsign "$work/detached.tmpl" "$work/detached.xml"
json_files "$work/detached.xml" >"$work/detached.json"

# 5. 100 MB, and 6. an element of 300 attributes.
python3 - "$work" "$(enveloped_ref "")" "$sig_template" <<'PY'
import sys
work, ref, template = sys.argv[1:]
signature = template.replace("REFS", ref)
with open(work + "/large.tmpl", "w") as f:
    f.write("<records>\n")
    n, written = 0, 0
    while written < 100 * 1024 * 1024:
        line = '<record id="r%d" kind="entry">text &amp; more %d</record>\n' % (n, n)
        f.write(line)
        written += len(line)
        n += 1
    f.write(signature + "</records>\n")
attributes = "".join(' field%d="value %d"' % (i, i) for i in range(300))
open(work + "/attributes.tmpl", "w").write("<doc><entry%s>text</entry>%s</doc>" % (attributes, signature))
PY
xsign "$work/large.tmpl" "$work/large.xml" && rm "$work/large.tmpl"
xsign "$work/attributes.tmpl" "$work/attributes.xml"
json_files "$work/large.xml" >"$work/large.json"
json_files "$work/attributes.xml" >"$work/attributes.json"

xverify() { xmlsec1 --verify --trusted-pem "$pki/root.pem" "$@" >/dev/null 2>&1; }
xdecrypt() { xmlsec1 --decrypt --privkey-pem "$pki/signer.key" "$@" >/dev/null 2>&1; }
export -f zentrel xverify xdecrypt
export sign pki app work
records=$(printf '%s ' "$work"/records/r*.xml)
pieces=$(printf '%s ' "$work"/enc150-*.xml)
rows=(
  "200 signatures|zentrel VerifyXML $work/two-hundred.json|xverify --id-attr:Id record $records"
  "150 elements|zentrel Decrypt $work/dec-enc150.json|xdecrypt $pieces"
  "101 recipients|zentrel Decrypt $work/dec-recipients.json|xdecrypt $work/recipients.xml"
  "detached 3 GB|zentrel VerifyXML $work/detached.json|xverify $work/detached.xml"
  "100 MB|zentrel VerifyXML $work/large.json|xverify $work/large.xml"
  "300 attributes|zentrel VerifyXML $work/attributes.json|xverify $work/attributes.xml"
)
# Both must pass each input before anything is timed.
for row in "${rows[@]}"; do
  IFS='|' read -r label ours theirs <<<"$row"
  expect_ok "$label" "$($ours 2>/dev/null)"
  $theirs || { echo "xml_volumes: xmlsec1 does not pass $label" >&2; exit 1; }
done

echo "xml_volumes: median of $rounds runs (ms), the tools taking turns, $busy busy loops beside"
printf '%-16s %10s %10s %8s %10s\n' input zentrel xmlsec1 ratio "3x+5s"
summary="ratios:"
for row in "${rows[@]}"; do
  IFS='|' read -r label ours theirs <<<"$row"
  read -r z x < <(paired_median_ms "$ours" "$theirs")
  verdict=$(awk -v z="$z" -v x="$x" 'BEGIN { print (z <= 3 * x + 5000) ? "within" : "OUTSIDE" }')
  printf '%-16s %10s %10s %8s %10s\n' "$label" "$z" "$x" "$(ratio "$z" "$x")" "$verdict"
  summary+=" $label=$(ratio "$z" "$x");"
done
echo "${summary%;}"
