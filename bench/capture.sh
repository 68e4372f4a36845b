#!/usr/bin/env bash
# End-to-end latency of a signature capture: zentrel with a simulated STU pad, a client posting
# tests/fixtures/capture/basic.json, the pad signed through the simulator's control socket.
# Measured per round: from the moment the pad's Confirm is tapped (the pen lifts off the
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
#   bench/capture.sh [build-dir] [rounds]            (build with -DZENTREL_BUILD_BENCH=ON)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${ZENTREL_BUILD_DIR:-$here/build}}
rounds=${2:-10}
# shellcheck source=bench/service.sh
. "$here/bench/service.sh"
bench_setup "$build"
[ -x "$build/bench/bench_signature_image" ] || { echo "capture: build with -DZENTREL_BUILD_BENCH=ON" >&2; exit 1; }

port=$(free_port)
mkdir -p "$work/capture"
bench_start_zentrel capture "$(printf '[logging]\nfileName=%s\n[listener]\nports=%s\n%s\n[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n' \
  "$work/capture/zentrel.log" "$port" "$(bench_no_tls_keys capture)")"
wait_for_url "http://127.0.0.1:$port/version"

inprocess=$("$build/bench/bench_signature_image" --benchmark_filter='BM_SignatureImage$' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median/ {print $3}')

python3 - "$port" "$work/capture/run/zentrel-stukit/control" "$work/capture/zentrel.log" \
  "$here/tests/fixtures/capture/basic.json" "$here/tests/fixtures/pad/zigzag.json" "$rounds" "$inprocess" <<'PY'
import json, socket, statistics, subprocess, sys, threading, time
port, control, log, body, stroke, rounds, inprocess = sys.argv[1:8]
rounds, inprocess = int(rounds), float(inprocess)
bodyFile = body
points = json.load(open(stroke))["points"]

def pad(request):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(control)
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            data += s.recv(65536)
    return json.loads(data)

def capturing():
    return open(log, errors="replace").read().count("SignPadController::sign(): capturing")

latencies = []
for _ in range(rounds):
    before = capturing()
    reply = {}
    def post():
        done = subprocess.run(["curl", "-sS", "--max-time", "60", "-H", "Content-Type: application/json",
                               "--data-binary", "@" + bodyFile, "http://127.0.0.1:%s/captureSignature" % port],
                              capture_output=True)
        reply["end"] = time.perf_counter()
        if done.stdout:
            reply["body"] = done.stdout
    t = threading.Thread(target=post)
    t.start()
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
