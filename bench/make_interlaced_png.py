"""Saves a 24-bit bitmap again as an 8-bit RGB PNG with Adam7 interlacing
(every row filtered with None, zlib level 6), for measuring the memory a
job takes over such a file.

Usage: python3 bench/make_interlaced_png.py SOURCE.bmp DESTINATION

Only the standard library: each pass's pixels are taken out of the rows
with slices, and the rows are compressed as a stream.
"""
import struct
import sys
import zlib

ADAM7 = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2),
         (0, 1, 1, 2)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def read_bitmap(path):
    """Width, height and the rows (RGB, top row first) of a 24-bit bitmap."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 24:
        sys.exit("make_interlaced_png: only 24-bit bitmaps")
    stride = (3 * width + 3) // 4 * 4
    rows = []
    for r in range(abs(height)):
        stored = abs(height) - 1 - r if height > 0 else r
        bgr = data[offset + stored * stride: offset + stored * stride + 3 * width]
        rgb = bytearray(len(bgr))
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(bytes(rgb))
    return width, abs(height), rows


def main():
    width, height, rows = read_bitmap(sys.argv[1])
    packer = zlib.compressobj(6)
    idat = bytearray()
    for x0, dx, y0, dy in ADAM7:
        if x0 >= width or y0 >= height:
            continue
        for y in range(y0, height, dy):
            row = rows[y]
            if dx == 1:
                pixels = row
            else:
                pixels = bytearray(3 * len(range(x0, width, dx)))
                for c in range(3):
                    pixels[c::3] = row[3 * x0 + c::3 * dx]
            idat += packer.compress(b"\0" + bytes(pixels))
    idat += packer.flush()
    with open(sys.argv[2], "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1)))
        for at in range(0, len(idat), 65536):
            out.write(chunk(b"IDAT", bytes(idat[at:at + 65536])))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
