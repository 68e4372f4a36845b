#!/usr/bin/env python3
"""Reads a file of back-to-back packets (16-byte little-endian header, then uLen payload bytes)
with struct, independently of the C++ code, and prints one line per header. With --levels N the
first N-1 headers nested at the front of each payload are printed too, indented."""
import struct
import sys

HEADER = struct.Struct("<IIHHI")


def show(data, levels, indent):
    uid, remote, ptype, reserved, length = HEADER.unpack_from(data, 0)
    payload = data[HEADER.size:HEADER.size + length]
    print(f"{indent}id={uid} remote={remote} type={ptype} reserved={reserved} len={length} "
          f"payload={payload.hex() if levels == 1 else '...'}")
    if levels > 1:
        show(payload, levels - 1, indent + "  ")
    return HEADER.size + length


def main():
    levels = 1
    args = sys.argv[1:]
    if args[0] == "--levels":
        levels = int(args[1])
        args = args[2:]
    with open(args[0], "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        at += show(data[at:], levels, "")
    if at != len(data):
        sys.exit("stream ends inside a packet")


main()
