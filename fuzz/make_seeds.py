#!/usr/bin/env python3
"""Writes the small hand-made seeds in fuzz/seeds/, beside the built files
that scripts/fuzz.sh and the replay tests take as seeds too; the build runs it.
Each one reaches
a corner that the built files do not: the other forms of the MOD family,
other trackers' formats under a module's name, and pictures whose runs meet
the reader's 5000-byte chunk boundary.
  fuzz/make_seeds.py OUT    (re)writes OUT/picture_fuzz/ and OUT/module_fuzz/
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def mod(tag, samples=31, channels=4):
    """A one-pattern MOD: one looped square-wave sample played on row 0."""
    out = bytearray(b"seed".ljust(20, b"\0"))
    for s in range(samples):
        name = b"square".ljust(22, b"\0")
        length = 16 if s == 0 else 0  # in words
        out += name + struct.pack(">HBBHH", length, 0, 64, 0, max(length, 1))
    out += bytes([1, 127]) + bytes([0] * 128)
    out += tag
    pattern = bytearray(64 * channels * 4)
    pattern[0:4] = bytes([0x01, 0xAC, 0x10, 0x00])  # period 428 (C-2), sample 1
    out += pattern
    out += bytes([0x60] * 16 + [0xA0] * 16)
    return bytes(out)


def s3m():
    """A Scream Tracker 3 file: header, one order, no instruments or patterns."""
    h = bytearray(0x60)
    h[0:4] = b"seed"
    h[0x1C] = 0x1A
    h[0x1D] = 16  # module type
    struct.pack_into("<HHH", h, 0x20, 1, 0, 0)  # orders, instruments, patterns
    struct.pack_into("<HH", h, 0x28, 0x1320, 2)
    h[0x2C:0x30] = b"SCRM"
    h[0x30], h[0x31], h[0x32], h[0x33] = 64, 6, 125, 0xB0
    for c in range(32):
        h[0x40 + c] = c if c < 4 else 255
    return bytes(h) + bytes([255, 255])


def it():
    """An Impulse Tracker file: header and one end-of-song order."""
    h = bytearray(0xC0)
    h[0:4] = b"IMPM"
    h[4:8] = b"seed"
    struct.pack_into("<HHHHHHHH", h, 0x20, 1, 0, 0, 0, 0x0214, 0x0200, 0x0009, 6)
    h[0x30], h[0x31], h[0x32], h[0x33], h[0x34], h[0x35] = 128, 48, 6, 125, 128, 0
    for c in range(64):
        h[0x40 + c] = 32
        h[0x80 + c] = 64
    return bytes(h) + bytes([255])


def xm():
    """A FastTracker 2 file: header, one order, one empty pattern."""
    out = bytearray(b"Extended Module: " + b"seed".ljust(20, b"\0") + b"\x1a")
    out += b"FastTracker v2.00   " + struct.pack("<H", 0x0104)
    head = struct.pack("<IHHHHHHHH", 276, 1, 0, 4, 1, 0, 1, 6, 125) + bytes(256)
    out += head
    out += struct.pack("<IBHH", 9, 0, 64, 0)  # pattern: header length, packing, rows, data size
    return bytes(out)


def picture(runs, palette=True):
    """A picture: the 128-byte header, the pixel bytes, the colour table."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])
    struct.pack_into("<HHHH", header, 4, 0, 0, 319, 199)
    header[65] = 1
    struct.pack_into("<H", header, 66, 320)
    trailer = bytes([12 if palette else 0]) + bytes((i * 7) & 0xFF for i in range(768))
    return bytes(header) + bytes(runs) + trailer


def chunk_edge_picture():
    """Literals up to one byte before the chunk boundary (header included),
    so that a run's count byte ends the first chunk and its value opens the
    next; then runs to the last pixel and one past it."""
    data = [i % 0xC0 for i in range(5000 - 128 - 1)]
    data += [0xFF, 0x21]
    count = len(data) - 2 + 63
    while count <= 64000:
        data += [0xFF, count % 0xC0]
        count += 63
    return data


def write(folder, name, data):
    path = os.path.join(OUT, folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def main():
    for name, tag in (("mk", b"M.K."), ("mk-bang", b"M!K!"), ("flt4", b"FLT4"), ("4chn", b"4CHN")):
        write("module_fuzz", name + ".mod", mod(tag))
    write("module_fuzz", "6chn.mod", mod(b"6CHN", channels=6))
    write("module_fuzz", "8chn.mod", mod(b"8CHN", channels=8))
    write("module_fuzz", "15-samples.mod", mod(b"", samples=15))
    write("module_fuzz", "scream.s3m", s3m())
    write("module_fuzz", "impulse.it", it())
    write("module_fuzz", "fasttracker.xm", xm())
    write("picture_fuzz", "chunk-edge.kvg", picture(chunk_edge_picture()))
    write("picture_fuzz", "no-colours.kvg", picture([0xC5, 3, 7, 0xC0, 9] * 40, palette=False))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    OUT = sys.argv[1]
    main()
