#!/usr/bin/env bash
# End-to-end latency of a signature capture: zentrel with a simulated STU pad, a client posting
# tests/fixtures/capture/basic.json, the pad signed through the simulator's control socket.
#
# First, the pictures of a request: side by side in one run, captures with only the small
# background the request needs, with four 64 x 64 PNG button pictures more, and with a
# 2000 x 1000 background instead, each measured from the service's log line that it took the
# connection to its log line that the pad captures (their time stamps), cancelled on the pad: the
# client's own time before it connects (curl reads the whole body file first) is not the
# service's, the body's transfer after it is. The pictures' share is what a variant takes
# beyond the small one; beside it, taking turns with the captures round by round, the same
# pictures decoded in-process, one after the other (bench_picture_decode), twice: as the request
# carries them (its JSON read as the service reads it, each picture's text taken out, Base64
# decoded, the picture decoded: the service's own work with the decoding done in its process) and
# from the pictures' own bytes alone. The aim: at most 1.5 x the in-process figure plus 20 ms.
#
# Then, per round: from the moment the pad's Confirm is tapped (the pen lifts off the
# button, which is what presses it) to the last byte of the reply (picture drawn, reply JSON
# built and sent). Beside it, in the same run, the picture work done in-process
# (bench_signature_image, the pad library's signature picture of 2,000 points), the floor of
# what the service does after Confirm. The aim: at most 1.5 × the in-process figure plus 20 ms.
#
# An STU pad waits 100 ms after each pad command before the next one (its settle time), and
# three such commands lie between Confirm and the reply: inking off when the button is pressed,
# inking off again when the capture loop stops capturing, and the screen cleared for the
# post-sign screen. The script counts them in the service's log ("STOP CAPTURING PEN EVENTS",
# "CLEAR_SCREENS command executed") and prints the median without them as well, which is what
# the service itself spends.
#
# Last, the time to the first page of a view-and-sign of thirty and of three hundred pages given as
# A4 scans (JPEG at 200 dpi, 1654 x 2339, rendered by pdftoppm from a page of grain and lines of
# "words"): from the service's log line that it took the connection to its line that the viewer
# shows the document, in a service of its own each time (the view stays open until the service is
# stopped), taking turns round by round with decoding that page in one process
# (bench_picture_decode); and the same from the router's line that the body was whole (the
# rest is the body's transfer, ten times larger). The aim: three hundred pages within 1.5 s of
# thirty.
#
#   bench/capture.sh [build-dir] [rounds] [view-rounds]   (build with -DZENTREL_BUILD_BENCH=ON)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
rounds=${2:-10}
view_rounds=${3:-3}
# shellcheck source=bench/service.sh
. "$here/bench/service.sh"
bench_setup "$build"
for b in bench_signature_image bench_picture_decode; do
  [ -x "$build/bench/$b" ] || { echo "capture: build with -DZENTREL_BUILD_BENCH=ON" >&2; exit 1; }
done

port=$(free_port)
# The picture decoder lies beside the program, where it is looked for.
mkdir -p "$work/capture/app"
ln -sf "$(cd "$build" && pwd)/src/host/zentrel-picture" "$work/capture/app/zentrel-picture"
bench_start_zentrel capture "$(printf '[logging]\nfileName=%s\n[listener]\nports=%s\n%s\n[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n' \
  "$work/capture/zentrel.log" "$port" "$(bench_no_tls_keys capture)")"
wait_for_url "http://127.0.0.1:$port/version"

inprocess=$("$build/bench/bench_signature_image" --benchmark_filter='BM_SignatureImage$' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median/ {print $3}')

CAPTURE_BENCH_DIR="$here/bench" python3 - "$port" "$work/capture/run/zentrel-stukit/control" "$work/capture/zentrel.log" \
  "$here/tests/fixtures/capture/basic.json" "$here/tests/fixtures/pad/zigzag.json" "$rounds" "$inprocess" \
  "$work/capture" "$build/bench/bench_picture_decode" <<'PY'
import base64, json, os, socket, statistics, struct, subprocess, sys, threading, time, zlib
port, control, log, body, stroke, rounds, inprocess, folder, decodeBench = sys.argv[1:10]
rounds, inprocess = int(rounds), float(inprocess)
bodyFile = body
points = json.load(open(stroke))["points"]

def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    raw = b"".join(b"\0" + rows(y) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))

# A button picture: a gradient. A background: a photograph's worth of detail (noise).
button = png(64, 64, lambda y: bytes((x * 4 + y * 4 * c) & 0xff for x in range(64) for c in range(3)))
large = png(2000, 1000, lambda y: os.urandom(2000 * 3))
small = json.load(open(body))
withButtons = json.loads(json.dumps(small))
for i in range(4):
    withButtons["buttons"].append({"action": "RETRY", "position": "SIGNING_WND", "label": "B%d" % i,
                                   "rectangle": {"x": 0.04 + 0.22 * i, "y": 0.02, "w": 0.2, "h": 0.12},
                                   "image": {"format": "PNG", "image": base64.b64encode(button).decode()}})
withLarge = json.loads(json.dumps(small))
withLarge["backgroundImage"] = {"format": "PNG", "image": base64.b64encode(large).decode()}
variants = [("only a small background", small, []), ("four 64 x 64 PNG buttons more", withButtons, [button] * 4),
            ("a 2000 x 1000 background", withLarge, [large])]

def pad(request):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(control)
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            data += s.recv(65536)
    return json.loads(data)

# The captures the log tells of so far, read on from where the last look ended: a waiting loop
# that read the whole log again every few milliseconds would take the processor from the service
# it times.
logFile, logCount, logRest = open(log, "rb"), 0, b""


def capturing():
    global logCount, logRest
    lines = (logRest + logFile.read()).split(b"\n")
    logRest = lines.pop()
    logCount += sum(b"SignPadController::sign(): capturing" in line for line in lines)
    return logCount

sys.path.insert(0, os.environ["CAPTURE_BENCH_DIR"])
from logstamps import logged_at as loggedAt

def postCapture(path, reply):
    """Posts the body in path on a thread of its own; reply gets the answer and when it came."""
    def post():
        done = subprocess.run(["curl", "-sS", "--max-time", "60", "-H", "Content-Type: application/json",
                               "--data-binary", "@" + path, "http://127.0.0.1:%s/captureSignature" % port],
                              capture_output=True)
        reply["end"] = time.perf_counter()
        if done.stdout:
            reply["body"] = done.stdout
    t = threading.Thread(target=post)
    t.start()
    return t

def padShows(request):
    """Milliseconds from the service's taking the connection to the log line that the pad
    captures; the capture cancelled."""
    path = os.path.join(folder, "variant.json")
    with open(path, "w") as f:
        json.dump(request, f)
    before = capturing()
    reply = {}
    t = postCapture(path, reply)
    while capturing() == before:
        if not t.is_alive():
            sys.exit("capture: a capture with pictures did not start: %s" % reply.get("body"))
        time.sleep(0.005)
    lines = open(log, errors="replace").readlines()
    at = [i for i, l in enumerate(lines) if "SignPadController::sign(): capturing" in l][before]
    line = lines[at]
    taken = [l for l in lines[:at] if "handle new connection" in l][-1]
    pad({"cmd": "tap", "pad": 1, "x": 496, "y": 427})
    t.join()
    answer = json.loads(reply.get("body") or b"{}")
    if answer.get("error") != 0:
        sys.exit("capture: a capture with pictures was not cancelled: %s" % answer)
    return (loggedAt(line) - loggedAt(taken)) * 1000

# Each variant's pictures as files, for the in-process figures.
inputs = {}
for v, (name, request, pictures) in enumerate(variants[1:]):
    files = []
    for i, picture in enumerate(pictures):
        files.append(os.path.join(folder, "picture-%d-%d.png" % (v, i)))
        open(files[-1], "wb").write(picture)
    requestFile = os.path.join(folder, "request-%d.json" % v)
    with open(requestFile, "w") as f:
        json.dump(request, f)
    inputs[name] = (files, requestFile)

def inProcess(*how):
    return float(subprocess.run([decodeBench, "3"] + list(how), capture_output=True, text=True, check=True).stdout)

# The captures and the in-process decoding take turns, round by round, so that both see the
# machine as it is at the time.
shows = {name: [] for name, _, _ in variants}
alones = {name: [] for name in inputs}
carrieds = {name: [] for name in inputs}
for _ in range(rounds):
    for name, request, _ in variants:
        shows[name].append(padShows(request))
    for name, (files, requestFile) in inputs.items():
        alones[name].append(inProcess(*files))
        carrieds[name].append(inProcess("--request", requestFile))
base = statistics.median(shows[variants[0][0]])
print("pad captures after the connection, only a small background: median %.1f ms (%d rounds)" % (base, rounds))
for name, request, pictures in variants[1:]:
    alone, carried = statistics.median(alones[name]), statistics.median(carrieds[name])
    median = statistics.median(shows[name])
    share = median - base
    verdict = lambda aim: "%s (ratio %.2f)" % ("met" if share <= aim else "missed", share / aim)
    print("with %s: median %.1f ms; the pictures' share %.1f ms" % (name, median, share))
    print("  in-process as the request carries them (JSON read, text taken, Base64, picture) %.1f ms: "
          "aim 1.5 x %.1f + 20 = %.1f ms: %s" % (carried, carried, 1.5 * carried + 20, verdict(1.5 * carried + 20)))
    print("  in-process from the pictures' own bytes %.1f ms: aim 1.5 x %.1f + 20 = %.1f ms: %s" %
          (alone, alone, 1.5 * alone + 20, verdict(1.5 * alone + 20)))

latencies = []
for _ in range(rounds):
    before = capturing()
    reply = {}
    t = postCapture(bodyFile, reply)
    while capturing() == before:
        time.sleep(0.01)
    pad({"cmd": "stroke", "pad": 1, "points": points})
    pad({"cmd": "tap", "pad": 1, "x": 112, "y": 427})
    # The simulator answers once the pen has lifted off the button: that is the Confirm.
    start = time.perf_counter()
    t.join()
    if "body" not in reply:
        sys.exit("capture: no reply; the service's log ends:\n" + "".join(open(log, errors="replace").readlines()[-30:]))
    answer = json.loads(reply["body"])
    if answer["error"] != 1:
        sys.exit("capture: round failed: %s" % answer["errorMessage"])
    latencies.append((reply["end"] - start) * 1000)

# The pad's settle times of each round: the settling commands between its Confirm and its reply.
time.sleep(1.5)  # the log reaches its file within a second
settles, counting = [], False
for line in open(log, errors="replace"):
    if "BUTTON pressed: CONFIRMSIGNATURE" in line:
        settles.append(0)
        counting = True
    elif counting and ("STOP CAPTURING PEN EVENTS" in line or "CLEAR_SCREENS command executed" in line):
        settles[-1] += 100
    elif "Signature data HTTP transfer completed" in line:
        counting = False
if len(settles) != rounds:
    sys.exit("capture: %d confirms in the log for %d rounds" % (len(settles), rounds))

median = statistics.median(latencies)
own = statistics.median([latency - settle for latency, settle in zip(latencies, settles)])
aim = 1.5 * inprocess + 20
print("confirm to last reply byte: median %.1f ms, min %.1f, max %.1f (%d rounds)" %
      (median, min(latencies), max(latencies), rounds))
print("of which the pad's settle time: median %.0f ms (100 ms after each pad command); the service's own: %.1f ms" %
      (statistics.median(settles), own))
print("in-process signature picture: %.1f ms" % inprocess)
print("aim 1.5 x %.1f + 20 = %.1f ms: %s (ratio %.2f); without the pad's settle time: %s (ratio %.2f)" %
      (inprocess, aim, "met" if median <= aim else "missed", median / aim, "met" if own <= aim else "missed",
       own / aim))
PY

# The views of thirty and three hundred scanned pages.
python3 - "$work" "$here/tests/fixtures/viewer" <<'PY'
import base64, json, os, subprocess, sys, zlib
folder, fixtures = sys.argv[1:3]
sys.path.insert(0, fixtures)
import make_pdf
A4, width, height = (595.28, 841.89), 1654, 2339
# The paper's grain, and lines of dark words on it.
grain = os.urandom(width * height).translate(bytes(236 + i % 12 for i in range(256)))
words, y = [], 60
while y < 780:
    x = 60
    while x < 535:
        w = 10 + (x * 7 + y * 13) % 38
        words.append("%.1f %.1f %.1f 8 re" % (x, 841.89 - y, min(w, 535 - x)))
        x += w + 6
    y += 14.4
content = ("q %.2f 0 0 %.2f 0 0 cm /Im1 Do Q 0.15 g %s f" % (A4[0], A4[1], " ".join(words))).encode()
image = zlib.compress(grain, 6)
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Resources << /XObject << /Im1 4 0 R >> >> "
           b"/Contents 5 0 R >>" % A4,
           b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8 "
           b"/Filter /FlateDecode /Length %d >>\nstream\n" % (width, height, len(image)) + image + b"\nendstream",
           b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
open(os.path.join(folder, "scan.pdf"), "wb").write(make_pdf.pdf_of(objects, 1))
subprocess.run(["pdftoppm", "-r", "200", "-jpeg", "-jpegopt", "quality=85", "-singlefile",
                os.path.join(folder, "scan.pdf"), os.path.join(folder, "scan")], check=True)
scan = open(os.path.join(folder, "scan.jpg"), "rb").read()
for count in (30, 300):
    request = make_pdf.request()
    del request["pdfDocument"]
    request["signatures"] = request["signatures"][:1]
    request["pdfPages"] = [{"format": "jpg", "image": base64.b64encode(scan).decode()}] * count
    json.dump(request, open(os.path.join(folder, "view-%d.json" % count), "w"))
print("views of 30 and 300 pages: each page a %d-byte JPEG of %d x %d" % (len(scan), width, height))
PY
# Milliseconds from the connection to the first page shown of the view in body file $1, in a
# service of its own, into view_ms.
view_first_page() {
  local body=$1 name=view$((++view_count)) vport
  vport=$(free_port)
  mkdir -p "$work/$name/app"
  # The picture decoder and the viewer lie beside the program, where they are looked for.
  ln -sf "$(cd "$build" && pwd)/src/host/zentrel-picture" "$work/$name/app/zentrel-picture"
  ln -sf "$(cd "$build" && pwd)/src/host/libLectorn.so" "$work/$name/app/libLectorn.so"
  # Three hundred scans are a larger body than the listener takes by default.
  # Debug lines: the router's line tells when the body was whole.
  bench_start_zentrel "$name" "$(printf '[logging]\nfileName=%s\nminLevel=0\n[listener]\nports=%s\nmaxRequestSize=1000000000\n%s\n[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n' \
    "$work/$name/zentrel.log" "$vport" "$(bench_no_tls_keys "$name")")"
  local viewer=$zpid
  wait_for_url "http://127.0.0.1:$vport/version"
  curl -sS -o /dev/null --max-time 300 -H "Content-Type: application/json" --data-binary "@$body" \
    "http://127.0.0.1:$vport/viewAndSign" &
  bench_keep_pid $!
  view_ms=$(CAPTURE_BENCH_DIR="$here/bench" python3 - "$work/$name/zentrel.log" <<'PY'
import os, sys, time
sys.path.insert(0, os.environ["CAPTURE_BENCH_DIR"])
from logstamps import logged_at as at
deadline = time.time() + 300
while time.time() < deadline:
    lines = open(sys.argv[1], errors="replace").readlines()
    shown = [l for l in lines if "ViewAndSignFlow: the viewer shows the document" in l]
    failed = [l for l in lines if "Error initializing Lectorn" in l]
    if failed:
        sys.exit("capture: the view was refused: " + failed[0].strip())
    if shown:
        taken = [l for l in lines if "handle new connection" in l and at(l) <= at(shown[0])][-1]
        routed = [l for l in lines if "url=/viewAndSign" in l and at(l) <= at(shown[0])][-1]
        print("%.0f,%.0f" % ((at(shown[0]) - at(taken)) * 1000, (at(shown[0]) - at(routed)) * 1000))
        sys.exit(0)
    time.sleep(0.05)
sys.exit("capture: the view showed nothing within 300 s")
PY
)
  kill "$viewer" 2>/dev/null || true
  wait "$viewer" 2>/dev/null || true
}
view_count=0
view30=()
view300=()
page1=()
for r in $(seq "$view_rounds"); do
  view_first_page "$work/view-30.json"
  view30+=("$view_ms")
  view_first_page "$work/view-300.json"
  view300+=("$view_ms")
  page1+=("$("$build/bench/bench_picture_decode" 3 "$work/scan.jpg")")
done
python3 - "${view30[*]}" "${view300[*]}" "${page1[*]}" <<'PY'
import statistics, sys
def pairs(arg):
    return [tuple(float(x) for x in item.split(",")) for item in arg.split()]
thirty, three_hundred = pairs(sys.argv[1]), pairs(sys.argv[2])
page = [float(x) for x in sys.argv[3].split()]
for name, v in (("thirty", thirty), ("three hundred", three_hundred)):
    total, after = [t for t, _ in v], [a for _, a in v]
    print("%s-page view, connection to the first page shown: median %.0f ms, min %.0f, max %.0f (%d rounds); "
          "from the whole body: median %.0f ms" % (name, statistics.median(total), min(total), max(total), len(v),
                                                  statistics.median(after)))
print("decoding page 1 in one process: median %.0f ms" % statistics.median(page))
for what, index in (("from the connection", 0), ("from the whole body", 1)):
    gap = statistics.median([p[index] for p in three_hundred]) - statistics.median([p[index] for p in thirty])
    print("three hundred pages against thirty, %s: %.0f ms more; aim within 1500 ms: %s" %
          (what, gap, "met" if gap <= 1500 else "missed"))
PY
