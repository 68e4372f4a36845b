#!/usr/bin/env python3
"""A loopback RFC 3161 time-stamping authority for the tests: `openssl ts -reply` behind an
HTTP server. It answers POSTed TimeStampReq bodies (application/timestamp-query) with the
TimeStampResp that openssl makes with the given signer.

The URL path chooses the answer:
  /granted        the reply to the query
  /rejected       a reply with status rejection (badAlg: the query's digest is refused)
  /modified       the granted reply with status grantedWithMods (1)
  /failinfo       status rejection with failInfo badAlg and badDataFormat, no statusString
  /empty          HTTP 200 without body
  /foreign-nonce  a granted reply to another query over the same digest (other nonce)
  /wrong-imprint  a granted reply to a query over another digest
  /untrusted      the reply signed with --untrusted-key/--untrusted-cert
Every request is appended to --log ("<path> <size>"). With --extra-certs every token carries
the certificates of that PEM file besides the signer's (a large token).

Usage: rfc3161-tsa.py --port P --key tsa.key --cert tsa.pem [--untrusted-key K --untrusted-cert C]
                      [--extra-certs FILE] [--log FILE]
"""
import argparse
import hashlib
import http.server
import os
import subprocess
import sys
import tempfile

CONFIG = """[tsa]
default_tsa = t
[t]
serial = {serial}
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = {digests}
accuracy = secs:1, millisecs:500
ordering = yes
ess_cert_id_alg = sha256
{extra}"""


def openssl(*args):
    return subprocess.run(["openssl", *args], check=True, capture_output=True).stdout


EXTRA_CERTS = None


def reply(folder, query, key, cert, digests="sha1, sha224, sha256, sha384, sha512"):
    serial = os.path.join(folder, "serial")
    if not os.path.exists(serial):
        with open(serial, "w") as f:
            f.write("01\n")
    config = os.path.join(folder, "ts.cnf")
    with open(config, "w") as f:
        extra = "certs = " + EXTRA_CERTS + "\n" if EXTRA_CERTS else ""
        f.write(CONFIG.format(serial=serial, digests=digests, extra=extra))
    source = os.path.join(folder, "query.tsq")
    with open(source, "wb") as f:
        f.write(query)
    target = os.path.join(folder, "reply.tsr")
    openssl("ts", "-reply", "-config", config, "-queryfile", source, "-signer", cert, "-inkey", key, "-out", target)
    with open(target, "rb") as f:
        return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        query = self.rfile.read(length)
        mode = self.path.strip("/").split("?")[0]
        if self.server.log:
            with open(self.server.log, "a") as f:
                f.write(f"{self.path} {len(query)}\n")
        key, cert = self.server.key, self.server.cert
        with tempfile.TemporaryDirectory() as folder:
            try:
                if mode == "empty":
                    body = b""
                elif mode == "rejected":
                    body = reply(folder, query, key, cert, digests="md5")
                elif mode == "modified":
                    body = with_status(reply(folder, query, key, cert), 1)
                elif mode == "failinfo":
                    # PKIStatusInfo { status 2, failInfo BIT STRING with bits 0 and 5 }
                    status_info = bytes([0x30, 0x07, 0x02, 0x01, 0x02, 0x03, 0x02, 0x02, 0x84])
                    body = bytes([0x30, len(status_info)]) + status_info
                elif mode in ("foreign-nonce", "wrong-imprint"):
                    source = os.path.join(folder, "original.tsq")
                    with open(source, "wb") as f:
                        f.write(query)
                    text = openssl("ts", "-query", "-in", source, "-text").decode().lower()
                    algorithm = "sha256" if "sha256" in text else "sha512" if "sha512" in text else "sha1"
                    if mode == "foreign-nonce":
                        # The same imprint, a fresh nonce: the reply to another query.
                        other = openssl("ts", "-query", "-digest", imprint_of(query, algorithm), "-" + algorithm,
                                        "-cert")
                    else:
                        other = openssl("ts", "-query", "-digest",
                                        hashlib.new(algorithm, b"something else").hexdigest(), "-" + algorithm,
                                        "-cert")
                    body = reply(folder, other, key, cert)
                elif mode == "untrusted":
                    body = reply(folder, query, self.server.untrusted_key, self.server.untrusted_cert)
                else:
                    body = reply(folder, query, key, cert)
            except subprocess.CalledProcessError as error:
                self.send_response(500)
                self.end_headers()
                self.wfile.write(error.stderr)
                return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def der_content(data, offset):
    """The offset of the content of the DER item at offset."""
    length = data[offset + 1]
    return offset + 2 + (length & 0x7F if length & 0x80 else 0)


def with_status(response, status):
    """A TimeStampResp with its PKIStatus (a one-byte INTEGER, the first item) set to status."""
    changed = bytearray(response)
    status_info = der_content(changed, 0)
    integer = der_content(changed, status_info)
    changed[der_content(changed, integer)] = status
    return bytes(changed)


def imprint_of(query, algorithm):
    """The hex message imprint of a DER TimeStampReq (the last OCTET STRING of its MessageImprint)."""
    sizes = {"sha1": 20, "sha256": 32, "sha384": 48, "sha512": 64}
    size = sizes[algorithm]
    marker = bytes([0x04, size])
    at = query.find(marker)
    return query[at + 2:at + 2 + size].hex()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--untrusted-key")
    parser.add_argument("--untrusted-cert")
    parser.add_argument("--extra-certs")
    parser.add_argument("--log")
    args = parser.parse_args()
    global EXTRA_CERTS
    EXTRA_CERTS = args.extra_certs
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.key, server.cert = args.key, args.cert
    server.untrusted_key, server.untrusted_cert = args.untrusted_key, args.untrusted_cert
    server.log = args.log
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
