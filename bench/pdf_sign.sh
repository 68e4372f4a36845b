#!/usr/bin/env bash
# Side-by-side benchmark: signing a 30 KB and a 10 MB PDF (an invisible SHA-256 signature with
# the same RSA key) by `zentrel-sign SignPDF` and by podofosign, in the same run. Reports the
# median wall time of each and zentrel's ratio; both figures include the start of a process.
#
#   bench/pdf_sign.sh [build-dir] [rounds]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
rounds=${2:-5}
for tool in podofosign pdfsig openssl python3; do
  command -v "$tool" >/dev/null || { echo "pdf_sign: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
sign="$build/tools/zentrel-sign"
[ -x "$sign" ] || { echo "pdf_sign: no zentrel-sign in $build (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_RUNTIME_DIR="$work/run" ZENTREL_ALLOW_ROOT=1 ZENTREL_MACHINE_CERTSTORE="$work/machine-certstore" \
  ZENTREL_SYSTEM_TRUST_BUNDLE= QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$ZENTREL_MACHINE_CERTSTORE" && chmod 700 "$XDG_RUNTIME_DIR"

# A root in ROOT and a signer with its key in MY.
pki="$work/pki" && mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/root.key" -out "$pki/root.pem" -days 30 \
  -subj "/CN=Bench Root" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$pki/signer.key" -out "$pki/signer.csr" -subj "/CN=Bench Signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation\n' > "$pki/ext"
openssl x509 -req -in "$pki/signer.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -CAcreateserial \
  -days 30 -extfile "$pki/ext" -out "$pki/signer.pem" 2>/dev/null
stores="$XDG_DATA_HOME/TORVEX/Zentrel/certstore/CurrentUser"
mkdir -p "$stores/ROOT" "$stores/MY"
cp "$pki/root.pem" "$stores/ROOT/root.cer"
cp "$pki/signer.pem" "$stores/MY/signer.cer"
cp "$pki/signer.key" "$stores/MY/signer.key"

# Documents of one page and a stream of random bytes.
for size in 30 10240; do
  python3 - "$work/doc$size.pdf" "$size" <<'PY'
import os, sys
path, kilobytes = sys.argv[1], int(sys.argv[2])
noise = os.urandom(kilobytes * 1024)
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
           b"<< /Length %d >>\nstream\n" % len(noise) + noise + b"\nendstream"]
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
done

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

echo "pdf_sign: median of $rounds runs (ms)"
printf '%-10s %10s %12s %8s\n' document zentrel podofosign ratio
for size in 30 10240; do
  z=$(median_ms zentrel_sign "$work/doc$size.pdf" "$work/z$size.pdf")
  p=$(median_ms podofo_sign "$work/doc$size.pdf" "$work/p$size.pdf")
  label=$([ "$size" = 30 ] && echo "30 KB" || echo "10 MB")
  printf '%-10s %10s %12s %8s\n' "$label" "$z" "$p" "$(awk -v z="$z" -v p="$p" 'BEGIN { printf "%.2f", (p > 0 ? z / p : 0) }')"
done
