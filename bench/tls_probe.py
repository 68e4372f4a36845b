#!/usr/bin/env python3
"""A page's requests on a clock of their own, as a page asks while other clients load the server:
every INTERVAL seconds for DURATION seconds a new TLS connection asks PATH (a thread each, started
whether or not the earlier ones were answered), and the time from its start to the last byte of
its answer is kept.

Usage: tls_probe.py PORT DURATION INTERVAL [PATH] [LIMIT]
Prints one line: "answered A/N p50 X p90 Y worst Z closed C late L" with times in ms: A answered
within LIMIT seconds (default 5), C closed without an answer, L with nothing within LIMIT; the
percentiles count an unanswered probe as never answered ("inf").
"""
import math
import socket
import ssl
import sys
import threading
import time

port = int(sys.argv[1])
duration = float(sys.argv[2])
interval = float(sys.argv[3])
path = sys.argv[4] if len(sys.argv) > 4 else "/version"
limit = float(sys.argv[5]) if len(sys.argv) > 5 else 5.0

context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()
results = []
lock = threading.Lock()


def probe():
    start = time.monotonic()
    outcome = "late"
    try:
        raw = socket.create_connection(("127.0.0.1", port), timeout=limit)
        with context.wrap_socket(raw, server_hostname="localhost") as tls:
            tls.settimeout(max(0.001, limit - (time.monotonic() - start)))
            tls.sendall(request)
            answer = b""
            while True:
                piece = tls.recv(65536)
                if not piece:
                    break
                answer += piece
            outcome = "answered" if answer.startswith(b"HTTP/1.1 200") else "closed"
    except socket.timeout:
        outcome = "late"
    except (OSError, ssl.SSLError):
        outcome = "closed"
    elapsed = (time.monotonic() - start) * 1000
    if outcome == "answered" and elapsed > limit * 1000:
        outcome = "late"
    with lock:
        results.append((outcome, elapsed))


threads = []
begin = time.monotonic()
count = int(duration / interval)
for i in range(count):
    # On its own clock: each probe starts at its time, however the others fare.
    delay = begin + i * interval - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    thread = threading.Thread(target=probe, daemon=True)
    thread.start()
    threads.append(thread)
for thread in threads:
    thread.join(limit + 5)

times = sorted(t if o == "answered" else math.inf for o, t in results)


def percentile(p):
    if not times:
        return "inf"
    value = times[min(len(times) - 1, int(math.ceil(p * len(times))) - 1)]
    return "inf" if math.isinf(value) else f"{value:.0f}"


answered = sum(1 for o, _ in results if o == "answered")
closed = sum(1 for o, _ in results if o == "closed")
late = sum(1 for o, _ in results if o == "late")
print(f"answered {answered}/{len(results)} p50 {percentile(0.5)} p90 {percentile(0.9)} "
      f"worst {percentile(1.0)} closed {closed} late {late}")
