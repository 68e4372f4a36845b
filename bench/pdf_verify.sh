#!/usr/bin/env bash
# Side-by-side benchmark: verifying the signatures of a 10 MB PDF that carries one and five
# signatures, by `zentrel-sign VerifyPDF` and by pdfsig, on the same files in the same run;
# with certificate checks and without (pdfsig -nocert against the options that leave the
# time and chain checks out). Reports the median wall time of each and zentrel's ratio. Both
# figures include the start of a process; when the build has the benchmarks
# (-DZENTREL_BUILD_BENCH=ON), bench_pdf_verify then shows the library's verification alone, as
# the service runs it (in the verifying process, kept started) and in-process, beside reading and
# hashing the same file. The last line holds the ratios.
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
name=pdf_verify
. "$here/bench/pdf_bench_common.sh"

# pdfsig signs with the signer's key from an NSS database that trusts the root.
openssl pkcs12 -export -in "$pki/signer.pem" -inkey "$pki/signer.key" -name signer -passout pass: \
  -out "$pki/signer.p12"
nss="$work/nss" && mkdir -p "$nss"
certutil -N -d "sql:$nss" --empty-password
pk12util -i "$pki/signer.p12" -d "sql:$nss" -W "" >/dev/null
certutil -A -d "sql:$nss" -n root -t "C,," -i "$pki/root.pem"

make_pdf "$work/plain.pdf" $((megabytes * 1024)) 5

previous="$work/plain.pdf"
for i in 1 2 3 4 5; do
  pdfsig -nssdir "sql:$nss" -nick signer -sign "Sig$i" "$previous" "$work/signed$i.pdf" 2>/dev/null
  previous="$work/signed$i.pdf"
done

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
summary="ratios:"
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
      "$(ratio "$z" "$p")"
    summary+=" $n signature(s) $checks=$(ratio "$z" "$p") x pdfsig;"
  done
done

# The process start of each: an empty request, and pdfsig on a document without signatures.
z=$(median_ms zentrel_verify "" '[]')
p=$(median_ms pdfsig -nocert "$work/plain.pdf")
printf '%-12s %-16s %10s %10s\n' 0 "(process start)" "$z" "$p"

if [ -x "$build/bench/bench_pdf_verify" ]; then
  echo "pdf_verify: in-process verification (no process start)"
  "$build/bench/bench_pdf_verify" --benchmark_repetitions="$rounds" --benchmark_report_aggregates_only=true \
    "$work/signed1.pdf" "$work/signed5.pdf" 2>/dev/null | grep -E "median|Benchmark|^ratio " > "$work/inprocess"
  cat "$work/inprocess"
  while read -r label; do
    summary+=" ${label%% x *};"
  done < <(grep "^ratio " "$work/inprocess" | sed 's/^ratio //; s/: /=/')
fi
echo "${summary%;}"
