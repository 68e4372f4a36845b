#!/usr/bin/env python3
"""Makes zip archives for the zip extractor and print request tests with Python's zipfile.

    zip_archives.py OUT.zip SPEC.json

SPEC is a JSON object:
    "entries": [{"name": text, "text": text | "zeros": bytes, "stored": bool}, ...]
        in archive order; a name ending in "/" is a folder entry;
    "damage": optional, applied to the finished archive:
        {"truncate": n}      keep only the first n bytes (negative: all but the last -n),
        {"flip": name}       invert a byte in the middle of that entry's compressed data.

Prints zipfile's own listing of the archive it wrote (before any damage) as a JSON array of
names, which the tests take as the oracle for the archive's order.
"""
import json
import sys
import zipfile

CHUNK = 1 << 20


def write(out, entries):
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for entry in entries:
            name = entry["name"]
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 14, 12, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if entry.get("stored") else zipfile.ZIP_DEFLATED
            if name.endswith("/"):
                archive.writestr(info, b"")
                continue
            if "zeros" in entry:
                size = entry["zeros"]
                zeros = bytes(CHUNK)
                with archive.open(info, "w", force_zip64=size >= zipfile.ZIP64_LIMIT) as target:
                    while size > 0:
                        step = min(size, CHUNK)
                        target.write(zeros[:step])
                        size -= step
            else:
                archive.writestr(info, entry.get("text", "").encode("utf-8"))
    with zipfile.ZipFile(out) as archive:
        return archive.namelist()


def damage(out, how):
    with open(out, "rb") as f:
        data = bytearray(f.read())
    if "truncate" in how:
        data = data[: how["truncate"]]
    if "flip" in how:
        with zipfile.ZipFile(out) as archive:
            info = archive.getinfo(how["flip"])
        # The local header: 30 fixed bytes, then the name and the extra field.
        start = info.header_offset
        name_length = int.from_bytes(data[start + 26 : start + 28], "little")
        extra_length = int.from_bytes(data[start + 28 : start + 30], "little")
        at = start + 30 + name_length + extra_length + info.compress_size // 2
        data[at] ^= 0xFF
    with open(out, "wb") as f:
        f.write(data)


def main():
    out, spec_path = sys.argv[1], sys.argv[2]
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)
    names = write(out, spec["entries"])
    if spec.get("damage"):
        damage(out, spec["damage"])
    print(json.dumps(names))


if __name__ == "__main__":
    main()
