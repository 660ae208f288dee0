#!/usr/bin/python3
"""Writes tests/data/pngsuite/expected.txt: what two independent decoders make
of every good PngSuite picture (the files not starting with "x"), for
tests/pngsuite_test.cpp to compare the tool's PNG decoder with.

    /usr/bin/python3 tools/pngsuite_expected.py

Run once, when the suite's pictures change; the output is committed. Needs
Debian's netpbm (`pngtopnm`, which reads PNG through libpng) and python3-pil
(Pillow). The pixels come from pngtopnm, at the precision stored (16-bit
samples are turned into 8 bits by rounding to nearest,
(v * 255 + 32767) // 65535), and every one is checked against Pillow's
reading: the same colours where opaque (Pillow keeps only the top byte of
16-bit colour and alpha, but 16-bit grey whole) and the same alpha. Where a
tRNS chunk names one grey or RGB value as transparent, this script compares
the stored values with it itself: pngtopnm ignores such a key for RGB, and
Pillow for grey of fewer than 8 bits and for 16-bit RGB. Colour-space chunks
(gAMA, cHRM, sRGB, iCCP) and sBIT are ignored: the values are the stored ones.

One line a picture:

    NAME WIDTH HEIGHT TRANSPARENT FIRST_X FIRST_Y SHA256

TRANSPARENT is the number of pixels whose alpha is below full (255, or 65535
for 16-bit alpha; a tRNS colour key counts), FIRST_X and FIRST_Y the first of
them in reading order from the top left (0 0 when there are none). SHA256 is
the digest of the picture's 24-bit pixels in reading order, top row first,
each as blue, green, red, with every pixel that matches a tRNS colour key
written as 0, 0, 0: decoders disagree on the colour of those (some keep the
key colour, some make them black). Every other pixel, transparent or not,
keeps its stored colour.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

SUITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "pngsuite")

# Chunks that change how the stored values are shown, not the values.
IGNORED_CHUNKS = (b"gAMA", b"cHRM", b"sRGB", b"iCCP", b"sBIT")


def chunks(data):
    """[(type, payload)] of the PNG file `data`."""
    found = []
    at = 8
    while at + 8 <= len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        found.append((data[at + 4:at + 8], data[at + 8:at + 8 + length]))
        at += 12 + length
    return found


def without_colour_chunks(data, folder, name):
    """A copy of the picture `data` without IGNORED_CHUNKS, in `folder`:
    pngtopnm narrows the samples of a picture whose sBIT chunk says they have
    fewer significant bits; the stored values are the same."""
    kept = [data[:8]]
    for kind, payload in chunks(data):
        if kind not in IGNORED_CHUNKS:
            crc = zlib.crc32(kind + payload)
            kept.append(struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", crc))
    copy = os.path.join(folder, name)
    with open(copy, "wb") as f:
        f.write(b"".join(kept))
    return copy


def netpbm(arguments, width):
    """(maxval, samples) of the PBM, PGM or PPM that pngtopnm writes."""
    out = subprocess.run(["pngtopnm"] + arguments, capture_output=True, check=True).stdout
    if out.startswith(b"P4"):  # 1 bit a pixel, 1 for black, rows padded to bytes
        data = out.split(maxsplit=3)[3]
        row = (width + 7) // 8
        return 1, [1 - (data[y * row + x // 8] >> (7 - x % 8) & 1)
                   for y in range(len(data) // row) for x in range(width)]
    fields = out.split(maxsplit=4)
    maxval = int(fields[3])
    data = fields[4]
    if maxval < 256:
        return maxval, list(data)
    return maxval, [int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2)]


def describe(name, folder):
    path = os.path.join(SUITE, name)
    with open(path, "rb") as f:
        data = f.read()
    found = dict(chunks(data))
    header = found[b"IHDR"]
    width, height = struct.unpack(">II", header[:8])
    depth, colour_type = header[8], header[9]
    plain = without_colour_chunks(data, folder, name)

    # pngtopnm: samples as stored (maxval 2^depth - 1, or 255 for a palette).
    maxval, samples = netpbm([plain], width)
    alpha_max, alphas = netpbm(["-alpha", plain], width)
    if maxval not in (1, 3, 15, 255, 65535) or alpha_max not in (1, 3, 15, 255, 65535):
        sys.exit(f"{name}: pngtopnm narrowed the samples")
    per_pixel = len(samples) // (width * height)
    stored = [tuple(samples[per_pixel * i:per_pixel * (i + 1)]) for i in range(width * height)]
    key = found.get(b"tRNS") if colour_type in (0, 2) else None
    if key is not None:
        key = tuple(struct.unpack(">%dH" % (len(key) // 2), key))
        opaque = [p != key for p in stored]
        clear = [not o for o in opaque]
    else:
        opaque = [a == alpha_max for a in alphas]
        clear = [False] * len(opaque)
    wide = [tuple(v * (65535 // maxval) for v in (p * 3 if per_pixel == 1 else p)) for p in stored]

    # Pillow must agree.
    with Image.open(path) as im:
        im.load()
        grey16 = im.mode == "I"
        own = list(im.getdata()) if grey16 else list(im.convert("RGBA").getdata())
    for i, p in enumerate(own):
        if grey16:
            agrees = p == wide[i][0]
        else:
            agrees = p[:3] == tuple(v >> 8 for v in wide[i]) or clear[i]
            if key is None:
                agrees = agrees and p[3] == alphas[i] * (65535 // alpha_max) >> 8
        if not agrees:
            sys.exit(f"{name}: Pillow and pngtopnm disagree at pixel {i}: {p} {wide[i]}")

    digest = hashlib.sha256()
    transparent = 0
    first = (0, 0)
    for i, colour in enumerate(wide):
        narrow = [(v * 255 + 32767) // 65535 for v in colour]
        digest.update(b"\0\0\0" if clear[i] else bytes((narrow[2], narrow[1], narrow[0])))
        if not opaque[i]:
            if transparent == 0:
                first = (i % width, i // width)
            transparent += 1
    return f"{name} {width} {height} {transparent} {first[0]} {first[1]} {digest.hexdigest()}"


def main():
    names = sorted(n for n in os.listdir(SUITE) if n.endswith(".png") and not n.startswith("x"))
    with tempfile.TemporaryDirectory() as folder:
        lines = [describe(n, folder) for n in names]
    with open(os.path.join(SUITE, "expected.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")
    print(f"{len(lines)} pictures described")


if __name__ == "__main__":
    main()
