#!/usr/bin/python3
"""A TLS server on 127.0.0.1 answering SOAP posts for the transport tests.

Usage: soap_server.py PORTFILE CERT KEY MODE [CLIENT_CA]
With CLIENT_CA the server requires a client certificate issued by it. MODE:
  ok       200 with a SOAP 1.1 envelope describing the request it got
  fault    200 with a SOAP 1.2 Fault
  error500 500 with a SOAP fault body
  redirect 302 with a Location header
  chunked  HTTP/1.1 200 with chunked coding
  tls10    like ok, but speaks TLS 1.0 only
The port it listens on is written to PORTFILE. Serves until killed.
"""
import socket
import warnings
import ssl
import sys
from xml.sax.saxutils import escape

# The TLS 1.0 mode exists to be refused; Python warns that it is old.
warnings.simplefilter("ignore", DeprecationWarning)

port_file, cert, key, mode = sys.argv[1:5]
client_ca = sys.argv[5] if len(sys.argv) > 5 else None

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
if mode == "tls10":
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.minimum_version = ssl.TLSVersion.TLSv1
    ctx.maximum_version = ssl.TLSVersion.TLSv1
if client_ca:
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(client_ca)

SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"


def answer(head, body, peer):
    if mode in ("ok", "tls10"):
        xml = ('<env:Envelope xmlns:env="%s"><env:Body><r:Reply xmlns:r="urn:test">'
               '<r:Head>%s</r:Head><r:Body>%s</r:Body><r:Client>%s</r:Client></r:Reply></env:Body></env:Envelope>'
               % (SOAP11, escape(head, {"\r": "&#13;"}), escape(body, {"\r": "&#13;"}), escape(peer)))
        return b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + xml.encode()
    if mode == "fault":
        xml = ('<env:Envelope xmlns:env="%s"><env:Body><env:Fault><env:Code><env:Value>env:Sender</env:Value>'
               '</env:Code><env:Reason>bad request</env:Reason></env:Fault></env:Body></env:Envelope>' % SOAP12)
        return b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + xml.encode()
    if mode == "error500":
        xml = ('<env:Envelope xmlns:env="%s"><env:Body><env:Fault><faultcode>env:Server</faultcode>'
               '<faultstring>broken</faultstring></env:Fault></env:Body></env:Envelope>' % SOAP11)
        return b"HTTP/1.0 500 Internal Server Error\r\n\r\n" + xml.encode()
    if mode == "redirect":
        return b"HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1:1/elsewhere\r\n\r\n"
    if mode == "chunked":
        xml = ('<env:Envelope xmlns:env="%s"><env:Body><r:Reply xmlns:r="urn:test"/></env:Body></env:Envelope>'
               % SOAP11).encode()
        return (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + b"%x\r\n" % len(xml) + xml +
                b"\r\n0\r\n\r\n")
    raise SystemExit("unknown mode " + mode)


server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(5)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)

while True:
    raw, _ = server.accept()
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        print("handshake failed:", e, flush=True)
        raw.close()
        continue
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
        peer = conn.getpeercert()
        subject = ""
        if peer:
            subject = ",".join("%s=%s" % kv for rdn in peer.get("subject", ()) for kv in rdn)
        conn.sendall(answer(head.decode("latin-1"), body.decode("utf-8"), subject))
        try:
            conn.unwrap()
        except (ssl.SSLError, OSError):
            pass
    except (ssl.SSLError, OSError) as e:
        print("connection failed:", e, flush=True)
    finally:
        try:
            conn.close()
        except OSError:
            pass
