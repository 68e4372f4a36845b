# Shared by the PDF benchmarks (sourced): a private HOME and stores, a root and a signer made
# with openssl (the root in the user's ROOT store), PDF documents of a given size, and the
# median of repeated runs. The caller sets `name` (for messages) and `build` first.

sign="$build/tools/zentrel-sign"
[ -x "$sign" ] || { echo "$name: no zentrel-sign in $build (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# start_busy: $busy (ZENTREL_BENCH_BUSY, default none) processor loops beside the bench for its
# whole run, as other work on the machine; they end with the bench.
busy=${ZENTREL_BENCH_BUSY:-0}
busy_pids=()
stop_busy() { for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
start_busy() {
  trap 'stop_busy; rm -rf "$work"' EXIT
  local i
  for ((i = 0; i < busy; i++)); do
    # Each loop ends by itself after an hour should the trap not run.
    timeout 3600 sh -c 'while :; do :; done' &
    busy_pids+=($!)
  done
}
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_RUNTIME_DIR="$work/run" ZENTREL_ALLOW_ROOT=1 ZENTREL_MACHINE_CERTSTORE="$work/machine-certstore" \
  ZENTREL_SYSTEM_TRUST_BUNDLE= QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$ZENTREL_MACHINE_CERTSTORE" && chmod 700 "$XDG_RUNTIME_DIR"
stores="$XDG_DATA_HOME/TORVEX/Zentrel/certstore/CurrentUser"

# pki/root.pem (in ROOT) and pki/signer.pem with pki/signer.key.
pki="$work/pki" && mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/root.key" -out "$pki/root.pem" -days 30 \
  -subj "/CN=Bench Root" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$pki/signer.key" -out "$pki/signer.csr" -subj "/CN=Bench Signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation\n' > "$pki/ext"
openssl x509 -req -in "$pki/signer.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -CAcreateserial \
  -days 30 -extfile "$pki/ext" -out "$pki/signer.pem" 2>/dev/null
mkdir -p "$stores/ROOT"
cp "$pki/root.pem" "$stores/ROOT/root.cer"

# make_pdf PATH KILOBYTES FIELDS: one page, FIELDS empty signature fields "Sig1"... and a stream of
# KILOBYTES random kilobytes.
make_pdf() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
path, kilobytes, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
fields = [5 + i for i in range(count)]
refs = b" ".join(b"%d 0 R" % f for f in fields)
noise = os.urandom(kilobytes * 1024)
form = b" /AcroForm << /Fields [%s] >>" % refs if count else b""
annots = b" /Annots [%s]" % refs if count else b""
objects = [b"<< /Type /Catalog /Pages 2 0 R%s >>" % form, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R%s >>" % annots,
           b"<< /Length %d >>\nstream\n" % len(noise) + noise + b"\nendstream"]
objects += [b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig%d) /Rect [0 0 0 0] /F 4 /P 3 0 R >>" % (i + 1)
            for i in range(count)]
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
}

# peak_kb COMMAND: the peak resident memory of one run of the command (given as one string, run
# by bash), in kilobytes: the largest process of the run. The processes a program starts and does
# not wait for (a helper that ends when its parent has gone) count too: the measuring process
# takes them over as they are orphaned and waits for every one.
peak_kb() {
  python3 - "$1" <<'PY'
import ctypes, os, resource, subprocess, sys
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
subprocess.run(["bash", "-c", sys.argv[1]], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
while True:
    try:
        os.wait()
    except ChildProcessError:
        break
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}

# median_ms COMMAND...: the median wall time in milliseconds of $rounds runs.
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

# paired_median_ms A B: runs command A and command B in turns, $rounds times each (each given as
# one string, split on blanks), and prints "medianA medianB" in milliseconds. Taking turns keeps
# a change of the machine's load from falling on one side only.
paired_median_ms() {
  local a=() b=() start end
  for _ in $(seq "$rounds"); do
    start=$(date +%s%N); $1 >/dev/null 2>&1 || true; end=$(date +%s%N); a+=($(( (end - start) / 1000000 )))
    start=$(date +%s%N); $2 >/dev/null 2>&1 || true; end=$(date +%s%N); b+=($(( (end - start) / 1000000 )))
  done
  local med='{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
  echo "$(printf '%s\n' "${a[@]}" | sort -n | awk "$med") $(printf '%s\n' "${b[@]}" | sort -n | awk "$med")"
}

ratio() { awk -v z="$1" -v p="$2" 'BEGIN { printf "%.2f", (p > 0 ? z / p : 0) }'; }
