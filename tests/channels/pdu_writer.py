#!/usr/bin/env python3
"""Plays the channel layer that splits every write into chunks: an 8-byte header (32-bit length
of the whole write, 32-bit flags: 0x01 first, 0x02 last, little-endian) and at most 1600 data
bytes. The packet stream (three packets built here with struct) is written as two writes split
at every byte position in turn; each case also carries reads of 8 bytes or fewer that must add
nothing. Output: the reads, each as a 32-bit little-endian length and its bytes; a length of
0xFFFFFFFF ends a case."""
import struct
import sys

HEADER = struct.Struct("<IIHHI")
PDU = struct.Struct("<II")
FIRST, LAST = 0x01, 0x02
END_OF_CASE = 0xFFFFFFFF


def packet(uid, remote, ptype, payload):
    return HEADER.pack(uid, remote, ptype, 0, len(payload)) + payload


def chunks(write):
    parts = [write[i:i + 1600] for i in range(0, len(write), 1600)]
    for i, part in enumerate(parts):
        flags = (FIRST if i == 0 else 0) | (LAST if i == len(parts) - 1 else 0)
        yield PDU.pack(len(write), flags) + part


def main():
    stream = (packet(0, 0, 3, b"abc")
              + packet(100, 7, 23, bytes(i % 251 for i in range(3000)))
              + packet(10001, 0, 0, b""))
    out = sys.stdout.buffer
    for cut in range(len(stream) + 1):
        reads = []
        for write in (stream[:cut], stream[cut:]):
            if write:
                reads.extend(chunks(write))
        # Short reads: a bare header claiming a last chunk, and a torn one.
        reads.insert(1, PDU.pack(9999, FIRST | LAST))
        reads.insert(2, b"\x05\x00\x00")
        for read in reads:
            out.write(struct.pack("<I", len(read)) + read)
        out.write(struct.pack("<I", END_OF_CASE))


main()
