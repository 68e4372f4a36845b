#!/usr/bin/env python3
"""A simulated RFC 3161 time-stamping authority on 127.0.0.1 for tests and demos.

Answers each TimeStampReq POSTed to it with `openssl ts -reply`, or with one of the faulty
answers below, chosen by the request path:

  /granted        a granted reply to the query
  /mods           the same reply with status grantedWithMods (1)
  /rejected       status rejection (2) with failInfo badAlg and badDataFormat, no statusString
  /empty          200 with an empty body
  /other-nonce    a granted reply to the same query with another nonce
  /other-imprint  a granted reply to a query for another digest
  /untrusted      a granted reply signed with the untrusted key
  GET /count      how many queries arrived so far

  rfc3161-tsa-sim.py PORT FOLDER
FOLDER holds tsa.pem and tsa.key (the authority's certificate and key), untrusted.pem and
untrusted.key (a key whose certificate chains to no trusted root), and optionally extra.pem,
certificates that every token carries besides the authority's. The script keeps its serial
file and scratch files there.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

PORT = int(sys.argv[1])
FOLDER = os.path.abspath(sys.argv[2])
queries = 0
lock = threading.Lock()

CONFIG = """[ tsa ]
default_tsa = simulated
[ simulated ]
serial = {folder}/serial
crypto_device = builtin
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.5
digests = sha1, sha224, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
{extra}"""


def der_item(data, offset):
    """Tag offset, content offset and end of the DER item at offset."""
    length = data[offset + 1]
    start = offset + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return offset, start, start + length


def query_parts(query):
    """Content offsets of the hashed message and of the nonce of a TimeStampReq."""
    _, body, _ = der_item(query, 0)
    _, _, after_version = der_item(query, body)
    _, imprint_body, after_imprint = der_item(query, after_version)
    _, _, after_algorithm = der_item(query, imprint_body)
    _, digest, digest_end = der_item(query, after_algorithm)
    offset = after_imprint
    nonce = None
    while offset < len(query):
        tag, content, end = der_item(query, offset)
        if query[tag] == 0x02:
            nonce = (content, end)
        offset = end
    return (digest, digest_end), nonce


def reply(query, signer="tsa"):
    config = os.path.join(FOLDER, "tsa.cnf")
    with open(config, "w") as f:
        extra = os.path.join(FOLDER, "extra.pem")
        f.write(CONFIG.format(folder=FOLDER, extra="certs = " + extra + "\n" if os.path.exists(extra) else ""))
    serial = os.path.join(FOLDER, "serial")
    if not os.path.exists(serial):
        with open(serial, "w") as f:
            f.write("01\n")
    with tempfile.TemporaryDirectory(dir=FOLDER) as scratch:
        query_file = os.path.join(scratch, "query.tsq")
        out = os.path.join(scratch, "reply.tsr")
        with open(query_file, "wb") as f:
            f.write(query)
        subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query_file,
                        "-signer", os.path.join(FOLDER, signer + ".pem"),
                        "-inkey", os.path.join(FOLDER, signer + ".key"), "-out", out],
                       check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()


def flipped_last(data, span):
    changed = bytearray(data)
    changed[span[1] - 1] ^= 0x01
    return bytes(changed)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def answer(self, body, content_type="application/timestamp-reply"):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/count":
            with lock:
                self.answer(str(queries).encode(), "text/plain")
        else:
            self.send_error(404)

    def do_POST(self):
        global queries
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            queries += 1
        digest, nonce = query_parts(query)
        path = self.path.split("?")[0]
        if path == "/granted":
            body = reply(query)
        elif path == "/mods":
            granted = bytearray(reply(query))
            _, body_start, _ = der_item(granted, 0)
            _, status_body, _ = der_item(granted, body_start)
            granted[status_body + 2] = 1  # INTEGER 02 01 00 -> 02 01 01
            body = bytes(granted)
        elif path == "/rejected":
            status_info = bytes([0x30, 0x07, 0x02, 0x01, 0x02, 0x03, 0x02, 0x02, 0x84])
            body = bytes([0x30, len(status_info)]) + status_info
        elif path == "/empty":
            body = b""
        elif path == "/other-nonce":
            body = reply(flipped_last(query, nonce))
        elif path == "/other-imprint":
            body = reply(flipped_last(query, digest))
        elif path == "/untrusted":
            body = reply(query, "untrusted")
        else:
            self.send_error(404)
            return
        self.answer(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.serve_forever()
