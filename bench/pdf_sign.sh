#!/usr/bin/env bash
# Side-by-side benchmark: signing a 30 KB and a 10 MB PDF (an invisible SHA-256 signature with
# the same RSA key) by `zentrel-sign SignPDF` and by podofosign, in the same run. Reports the
# median wall time of each and zentrel's ratio; both figures include the start of a process.
# When the build has the benchmarks (-DZENTREL_BUILD_BENCH=ON), bench_pdf_sign first shows the
# library's signing alone. The last line sums the comparison up.
#
#   bench/pdf_sign.sh [build-dir] [rounds]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
rounds=${2:-5}
for tool in podofosign pdfsig openssl python3; do
  command -v "$tool" >/dev/null || { echo "pdf_sign: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
name=pdf_sign
. "$here/bench/pdf_bench_common.sh"
mkdir -p "$stores/MY"
cp "$pki/signer.pem" "$stores/MY/signer.cer"
cp "$pki/signer.key" "$stores/MY/signer.key"
for size in 30 10240; do
  make_pdf "$work/doc$size.pdf" "$size" 0
done

zentrel_sign() {  # in, out
  printf '{"contentType":"files","files":["%s"],"saveFileNames":["%s"],"options":["VAXEL_OPTION_SHA256"]}' "$1" "$2" |
    "$sign" --choose 0 SignPDF
}
podofo_sign() {  # in, out
  rm -f "$2"
  podofosign -in "$1" -out "$2" -cert "$pki/signer.pem" -pkey "$pki/signer.key" -digest SHA256
}

# Both signers must produce a valid signature before anything is timed.
for size in 30 10240; do
  zentrel_sign "$work/doc$size.pdf" "$work/z$size.pdf" >/dev/null 2>&1
  podofo_sign "$work/doc$size.pdf" "$work/p$size.pdf" >/dev/null 2>&1
  for f in "$work/z$size.pdf" "$work/p$size.pdf"; do
    pdfsig -nocert "$f" 2>/dev/null | grep -q "Signature is Valid." || { echo "pdf_sign: $f is not validly signed" >&2; exit 1; }
  done
done

if [ -x "$build/bench/bench_pdf_sign" ]; then
  echo "pdf_sign: in-process signing (no process start)"
  thumbprint=$(openssl x509 -in "$pki/signer.pem" -outform DER | sha1sum | cut -c1-40 | sed 's/../& /g; s/ $//')
  mkdir -p "$work/inprocess"
  "$build/bench/bench_pdf_sign" --benchmark_repetitions="$rounds" --benchmark_report_aggregates_only=true \
    "$thumbprint" "$work/inprocess" "$work/doc30.pdf" "$work/doc10240.pdf" 2>/dev/null | grep -E "median|Benchmark"
fi

# The two signers take turns, so that a change of load falls on both alike. The summary comes last.
echo "pdf_sign: median of $rounds runs (ms), the signers taking turns"
printf '%-10s %10s %12s %8s\n' document zentrel podofosign ratio
summary="pdf_sign:"
for size in 30 10240; do
  read -r z p < <(paired_median_ms "zentrel_sign $work/doc$size.pdf $work/z$size.pdf" \
    "podofo_sign $work/doc$size.pdf $work/p$size.pdf")
  label=$([ "$size" = 30 ] && echo "30 KB" || echo "10 MB")
  printf '%-10s %10s %12s %8s\n' "$label" "$z" "$p" "$(ratio "$z" "$p")"
  summary+=" $label zentrel $z ms, podofosign $p ms ($(ratio "$z" "$p"));"
done
echo "${summary%;}"
