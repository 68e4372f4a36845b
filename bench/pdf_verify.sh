#!/usr/bin/env bash
# Side-by-side benchmark: verifying the signatures of a 10 MB PDF that carries one and five
# signatures, by `zentrel-sign VerifyPDF` and by pdfsig, on the same files in the same run;
# with certificate checks and without (pdfsig -nocert against the options that leave the
# time and chain checks out). Reports the median wall time of each and zentrel's ratio. Both
# figures include the start of a process; when the build has the benchmarks
# (-DZENTREL_BUILD_BENCH=ON), bench_pdf_verify then shows the library's verification alone.
#
#   bench/pdf_verify.sh [build-dir] [rounds]
# Environment: ZENTREL_BENCH_PDF_MB (document size, default 10).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
rounds=${2:-5}
megabytes=${ZENTREL_BENCH_PDF_MB:-10}
for tool in pdfsig openssl certutil pk12util python3; do
  command -v "$tool" >/dev/null || { echo "pdf_verify: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
sign="$build/tools/zentrel-sign/zentrel-sign"
[ -x "$sign" ] || sign="$build/tools/zentrel-sign"
[ -x "$sign" ] || { echo "pdf_verify: no zentrel-sign in $build (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_RUNTIME_DIR="$work/run" ZENTREL_ALLOW_ROOT=1 ZENTREL_MACHINE_CERTSTORE="$work/machine-certstore" \
  ZENTREL_SYSTEM_TRUST_BUNDLE= QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$ZENTREL_MACHINE_CERTSTORE" && chmod 700 "$XDG_RUNTIME_DIR"

# A root and a signer; the root trusted by both verifiers.
pki="$work/pki" && mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/root.key" -out "$pki/root.pem" -days 30 \
  -subj "/CN=Bench Root" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$pki/signer.key" -out "$pki/signer.csr" -subj "/CN=Bench Signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation\n' > "$pki/ext"
openssl x509 -req -in "$pki/signer.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -CAcreateserial \
  -days 30 -extfile "$pki/ext" -out "$pki/signer.pem" 2>/dev/null
openssl pkcs12 -export -in "$pki/signer.pem" -inkey "$pki/signer.key" -name signer -passout pass: \
  -out "$pki/signer.p12"
nss="$work/nss" && mkdir -p "$nss"
certutil -N -d "sql:$nss" --empty-password
pk12util -i "$pki/signer.p12" -d "sql:$nss" -W "" >/dev/null
certutil -A -d "sql:$nss" -n root -t "C,," -i "$pki/root.pem"
store="$XDG_DATA_HOME/TORVEX/Zentrel/certstore/CurrentUser/ROOT" && mkdir -p "$store"
cp "$pki/root.pem" "$store/root.cer"

# The document: one page, five empty signature fields and a stream of random bytes.
python3 - "$work/plain.pdf" "$megabytes" <<'PY'
import os, sys
path, megabytes = sys.argv[1], int(sys.argv[2])
fields = [5 + i for i in range(5)]
noise = os.urandom(megabytes * 1024 * 1024)
objects = [
    b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [%s] >> >>" % b" ".join(b"%d 0 R" % f for f in fields),
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [%s] >>"
    % b" ".join(b"%d 0 R" % f for f in fields),
    b"<< /Length %d >>\nstream\n" % len(noise) + noise + b"\nendstream",
] + [b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig%d) /Rect [0 0 0 0] /F 4 /P 3 0 R >>" % (i + 1)
     for i in range(5)]
out, offsets = bytearray(b"%PDF-1.4\n"), []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(path, "wb").write(out)
PY

previous="$work/plain.pdf"
for i in 1 2 3 4 5; do
  pdfsig -nssdir "sql:$nss" -nick signer -sign "Sig$i" "$previous" "$work/signed$i.pdf" 2>/dev/null
  previous="$work/signed$i.pdf"
done

# Median wall time in milliseconds of a command run $rounds times.
median_ms() {
  local times=()
  for _ in $(seq "$rounds"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

zentrel_verify() {  # file, options (JSON array)
  printf '{"contentType":"files","files":["%s"],"options":%s}' "$1" "$2" | "$sign" VerifyPDF
}

# Both verifiers must find every signature valid before anything is timed.
for n in 1 5; do
  doc="$work/signed$n.pdf"
  valid=$(pdfsig -nocert "$doc" 2>/dev/null | grep -c "Signature is Valid." || true)
  [ "$valid" = "$n" ] || { echo "pdf_verify: pdfsig finds $valid of $n signatures valid" >&2; exit 1; }
  zentrel_verify "$doc" '[]' 2>/dev/null | grep -q '"error":1,' || {
    echo "pdf_verify: zentrel-sign does not verify $doc:" >&2; zentrel_verify "$doc" '[]' >&2; exit 1; }
done

size=$(stat -c %s "$work/signed5.pdf")
echo "pdf_verify: $((size / 1024 / 1024)) MB, median of $rounds runs (ms)"
printf '%-12s %-16s %10s %10s %8s\n' signatures checks zentrel pdfsig ratio
for n in 1 5; do
  doc="$work/signed$n.pdf"
  for checks in certificate none; do
    if [ "$checks" = certificate ]; then
      z=$(median_ms zentrel_verify "$doc" '[]')
      p=$(median_ms pdfsig -no-ocsp -nssdir "sql:$nss" "$doc")
    else
      z=$(median_ms zentrel_verify "$doc" '["VAXEL_OPTION_DONT_CERT_TIME","VAXEL_OPTION_DONT_CERT_CHAIN"]')
      p=$(median_ms pdfsig -nocert "$doc")
    fi
    printf '%-12s %-16s %10s %10s %8s\n' "$n" "$checks" "$z" "$p" \
      "$(awk -v z="$z" -v p="$p" 'BEGIN { printf "%.2f", (p > 0 ? z / p : 0) }')"
  done
done

# The process start of each: an empty request, and pdfsig on a document without signatures.
z=$(median_ms zentrel_verify "" '[]')
p=$(median_ms pdfsig -nocert "$work/plain.pdf")
printf '%-12s %-16s %10s %10s\n' 0 "(process start)" "$z" "$p"

if [ -x "$build/bench/bench_pdf_verify" ]; then
  echo "pdf_verify: in-process verification (no process start)"
  "$build/bench/bench_pdf_verify" --benchmark_repetitions="$rounds" --benchmark_report_aggregates_only=true \
    "$work/signed1.pdf" "$work/signed5.pdf" 2>/dev/null | grep -E "median|Benchmark"
fi
