#!/usr/bin/python3
"""A burst of TLS clients that only shake hands: each thread opens connections one after the
other, does the TLS handshake on each (no request), keeps up to HOLD of them open together and
then closes them all, until it has made its share of TOTAL.

Usage: handshake_burst.py PORT TOTAL THREADS HOLD
Prints one line of JSON: the handshakes done ("done") and failed ("failed"), and the first few
failures' texts ("errors").
"""
import json
import socket
import ssl
import sys
import threading

port, total, threads, hold = (int(a) for a in sys.argv[1:5])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
counts = {"done": 0, "failed": 0, "errors": []}
lock = threading.Lock()


def burst(share):
    held = []
    done = failed = 0
    for _ in range(share):
        try:
            raw = socket.create_connection(("127.0.0.1", port), timeout=30)
            held.append(context.wrap_socket(raw, server_hostname="localhost"))
            done += 1
        except (OSError, ssl.SSLError) as error:
            failed += 1
            with lock:
                if len(counts["errors"]) < 5:
                    counts["errors"].append(str(error))
        if len(held) >= hold:
            for connection in held:
                connection.close()
            held = []
    for connection in held:
        connection.close()
    with lock:
        counts["done"] += done
        counts["failed"] += failed


workers = [threading.Thread(target=burst, args=(total // threads,)) for _ in range(threads)]
for worker in workers:
    worker.start()
for worker in workers:
    worker.join()
print(json.dumps(counts))
