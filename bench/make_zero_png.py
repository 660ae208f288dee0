"""Writes a large PNG whose samples are all 0: a picture of gigabytes in a
file of a few MB, for measuring the memory a margin saved that way takes.

Usage: python3 bench/make_zero_png.py WIDTH HEIGHT DESTINATION
  16-bit RGB (colour type 2), every row filtered with None, zlib level 9,
  IDAT chunks of 64 KiB. Opaque, so a rebuild uses it.

Only the standard library; the rows are compressed as a stream, so the
script itself needs little memory.
"""
import struct
import sys
import zlib

IDAT_SIZE = 65536


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def main():
    width, height, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    row = bytes(1 + 6 * width)  # the filter byte (None) and 3 samples of 2 bytes a pixel
    packer = zlib.compressobj(9)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 2, 0, 0, 0)))
        pending = b""
        for _ in range(height):
            pending += packer.compress(row)
            while len(pending) >= IDAT_SIZE:
                out.write(chunk(b"IDAT", pending[:IDAT_SIZE]))
                pending = pending[IDAT_SIZE:]
        pending += packer.flush()
        for at in range(0, len(pending), IDAT_SIZE):
            out.write(chunk(b"IDAT", pending[at:at + IDAT_SIZE]))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
