#!/usr/bin/env python3
"""Reads what the stand-in bridge host recorded of a channel (tools/vdphost --record): entries of
a direction byte ('>' to the server side, '<' from it), a 32-bit little-endian length and that
many bytes, each one PDU: an 8-byte header (32-bit length of the whole write, 32-bit flags: 0x01
first, 0x02 last) and at most 1600 data bytes. Checks the framing with struct, independently of
the C++ code: every write begins with the first flag, ends with the last, no chunk in between
carries either, every header gives the write's length and the data adds up to it. Then cuts each
direction's writes into packets (16-byte header, uLen payload bytes) and prints one line per
packet. Exits 1 at the first framing fault, naming it."""
import struct
import sys

PDU = struct.Struct("<II")
HEADER = struct.Struct("<IIHHI")
FIRST, LAST = 0x01, 0x02
MAX_DATA = 1600


def entries(data):
    at = 0
    while at < len(data):
        direction = chr(data[at])
        (length,) = struct.unpack_from("<I", data, at + 1)
        yield direction, data[at + 5:at + 5 + length]
        at += 5 + length


def fault(text):
    print("framing fault: " + text)
    sys.exit(1)


def writes(pdus, direction):
    current = None
    for number, pdu in enumerate(pdus):
        if len(pdu) < PDU.size:
            fault(f"{direction} PDU {number} has {len(pdu)} bytes")
        length, flags = PDU.unpack_from(pdu)
        data = pdu[PDU.size:]
        if len(data) > MAX_DATA:
            fault(f"{direction} PDU {number} carries {len(data)} data bytes")
        if (current is None) != bool(flags & FIRST):
            fault(f"{direction} PDU {number} flags {flags:#x} out of turn")
        if current is None:
            current = (length, bytearray())
        if length != current[0]:
            fault(f"{direction} PDU {number} gives length {length}, the write has {current[0]}")
        current[1].extend(data)
        if flags & LAST:
            if len(current[1]) != length:
                fault(f"{direction} write of {length} bytes carried {len(current[1])}")
            yield bytes(current[1])
            current = None
        elif len(current[1]) >= length:
            fault(f"{direction} write of {length} bytes goes on past its length")
    if current is not None:
        fault(f"{direction} ends inside a write")


def packets(stream, direction):
    at = 0
    while at < len(stream):
        uid, remote, ptype, _, length = HEADER.unpack_from(stream, at)
        payload = stream[at + HEADER.size:at + HEADER.size + length]
        if len(payload) != length:
            fault(f"{direction} stream ends inside a packet")
        print(f"{direction} id={uid} remote={remote} type={ptype} len={length}")
        at += HEADER.size + length


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    by_direction = {">": [], "<": []}
    for direction, pdu in entries(data):
        by_direction[direction].append(pdu)
    for direction in ("<", ">"):
        print(f"{direction} {len(by_direction[direction])} PDUs")
        packets(b"".join(writes(by_direction[direction], direction)), direction)


main()
