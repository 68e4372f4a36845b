#!/usr/bin/env python3
"""Drives the simulated STU pads of a running zentrel through its control socket.

The socket exists only when zentrel's INI sets [signpad] stuSimulatorControl=true; it is
$XDG_RUNTIME_DIR/zentrel-stukit/control unless --socket names another.

  stupad.py plug 0xA5 [--eserial TEXT|--no-eserial] [--uid2 TEXT|--no-uid2]
  stupad.py unplug PAD
  stupad.py stroke PAD FILE.json [--pressure N]   FILE: {"points": [[x, y], ...]} in pixels
  stupad.py tap PAD X Y
  stupad.py status PAD CODE
  stupad.py fail PAD OP ERROR [TEXT]
  stupad.py screen PAD OUT.png
  stupad.py raw LINE                  one request line sent as it is

Each command prints the answer line; the exit code is 0 when the answer says ok.
"""
import argparse
import base64
import json
import os
import socket
import sys


def default_socket():
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    return os.path.join(runtime, "zentrel-stukit", "control") if runtime else ""


def request(path, obj):
    """Sends one request (an object, or a line sent as it is) and returns the answer."""
    line = obj if isinstance(obj, str) else json.dumps(obj)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall((line + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data.decode())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--socket", default=default_socket())
    parser.add_argument("command")
    parser.add_argument("args", nargs="*")
    parser.add_argument("--pressure", type=int)
    parser.add_argument("--eserial")
    parser.add_argument("--uid2")
    parser.add_argument("--no-eserial", action="store_true")
    parser.add_argument("--no-uid2", action="store_true")
    a = parser.parse_args()
    if not a.socket:
        sys.exit("no control socket: XDG_RUNTIME_DIR is not set and --socket not given")

    c, args = a.command, a.args
    out_png = None
    if c == "plug":
        req = {"cmd": "plug", "model": args[0]}
        if a.no_eserial:
            req["eserial"] = None
        elif a.eserial is not None:
            req["eserial"] = a.eserial
        if a.no_uid2:
            req["uid2"] = None
        elif a.uid2 is not None:
            req["uid2"] = a.uid2
    elif c == "unplug":
        req = {"cmd": "unplug", "pad": int(args[0])}
    elif c == "stroke":
        with open(args[1]) as f:
            points = json.load(f)["points"]
        req = {"cmd": "stroke", "pad": int(args[0]), "points": points}
        if a.pressure is not None:
            req["pressure"] = a.pressure
    elif c == "tap":
        req = {"cmd": "tap", "pad": int(args[0]), "x": float(args[1]), "y": float(args[2])}
    elif c == "status":
        req = {"cmd": "status", "pad": int(args[0]), "code": int(args[1])}
    elif c == "fail":
        req = {"cmd": "fail", "pad": int(args[0]), "op": args[1], "error": args[2]}
        if len(args) > 3:
            req["text"] = args[3]
    elif c == "screen":
        req = {"cmd": "screen", "pad": int(args[0])}
        out_png = args[1]
    elif c == "raw":
        req = args[0]
    else:
        sys.exit("unknown command: " + c)

    answer = request(a.socket, req)
    if out_png and answer.get("ok"):
        with open(out_png, "wb") as f:
            f.write(base64.b64decode(answer.pop("png")))
    print(json.dumps(answer))
    return 0 if answer.get("ok") else 1


if __name__ == "__main__":
    sys.exit(main())
