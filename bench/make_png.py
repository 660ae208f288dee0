"""Saves 24-bit BMP pictures as PNG files the way image editors save them.

Usage: /usr/bin/python3 bench/make_png.py rgb|rgba SOURCE DESTINATION
  SOURCE a .bmp file and DESTINATION a .png file, or SOURCE a folder and
  DESTINATION a folder (made if missing) that gets NAME.png for every
  NAME.bmp in SOURCE.
  rgb:  colour type 2, 8 bits per sample (as GIMP saves opaque art)
  rgba: colour type 6, 8 bits per sample, every alpha 255 (as Pixelorama does)

The files are written as libpng writes them, which both editors use: each
row's filter chosen by libpng's heuristic (the one of None, Sub, Up, Average
and Paeth whose bytes, read as signed, have the smallest sum of absolute
values), the rows compressed with zlib at level 6 (its default, the editors'
"normal" compression) and the stream split into IDAT chunks of 8192 bytes.
No other chunk than IHDR, IDAT and IEND.

Needs numpy (Debian: python3-numpy), for the filter choice.
"""
import os
import struct
import sys
import zlib

import numpy as np

IDAT_SIZE = 8192
# Rows filtered at a time, which bounds the memory taken by a large sheet.
BAND_ROWS = 256


def read_bmp(path):
    """The pixels of a 24-bit uncompressed BMP as an (height, width, 3) RGB array, top row first."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        sys.exit(f"make_png: {path} is no BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits != 24 or compression != 0:
        sys.exit(f"make_png: {path} is not a 24-bit uncompressed BMP")
    rows = abs(height)
    stride = (3 * width + 3) & ~3
    stored = np.frombuffer(data, np.uint8, rows * stride, offset).reshape(rows, stride)
    pixels = stored[:, : 3 * width].reshape(rows, width, 3)[:, :, ::-1]
    return pixels[::-1] if height > 0 else pixels


def filter_rows(raw, previous, bpp):
    """Filters the rows of `raw` (uint8, rows x bytes), the row before them being `previous`.

    Returns the rows as stored, each with its filter type byte first.
    """
    x = raw.astype(np.int16)
    b = np.vstack([previous.astype(np.int16)[None, :], x[:-1]])
    a = np.zeros_like(x)
    a[:, bpp:] = x[:, :-bpp]
    c = np.zeros_like(x)
    c[:, bpp:] = b[:, :-bpp]
    pa = np.abs(b - c)
    pb = np.abs(a - c)
    pc = np.abs(a + b - 2 * c)
    predictor = np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))
    candidates = np.stack([x, x - a, x - b, x - ((a + b) >> 1), x - predictor]) & 0xFF
    signed = np.where(candidates < 128, candidates, 256 - candidates)
    choice = np.argmin(signed.sum(axis=2, dtype=np.int64), axis=0)
    chosen = candidates[choice, np.arange(len(x))].astype(np.uint8)
    return np.hstack([choice.astype(np.uint8)[:, None], chosen])


def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))


def write_png(path, rgb, with_alpha):
    height, width, _ = rgb.shape
    if with_alpha:
        rgb = np.concatenate([rgb, np.full((height, width, 1), 255, np.uint8)], axis=2)
    bpp = rgb.shape[2]
    raw = np.ascontiguousarray(rgb).reshape(height, width * bpp)
    compressor = zlib.compressobj(6)
    stream = []
    previous = np.zeros(width * bpp, np.uint8)
    for top in range(0, height, BAND_ROWS):
        band = raw[top : top + BAND_ROWS]
        stream.append(compressor.compress(filter_rows(band, previous, bpp).tobytes()))
        previous = band[-1]
    stream.append(compressor.flush())
    stream = b"".join(stream)
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if with_alpha else 2, 0, 0, 0)
    parts = [b"\x89PNG\r\n\x1a\n", chunk(b"IHDR", header)]
    parts += [chunk(b"IDAT", stream[i : i + IDAT_SIZE]) for i in range(0, len(stream), IDAT_SIZE)]
    parts.append(chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(b"".join(parts))


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("rgb", "rgba"):
        sys.exit(__doc__)
    with_alpha = sys.argv[1] == "rgba"
    source, destination = sys.argv[2], sys.argv[3]
    if not os.path.isdir(source):
        write_png(destination, read_bmp(source), with_alpha)
        return
    os.makedirs(destination, exist_ok=True)
    for name in sorted(os.listdir(source)):
        stem, extension = os.path.splitext(name)
        if extension.lower() == ".bmp":
            write_png(os.path.join(destination, stem + ".png"),
                      read_bmp(os.path.join(source, name)), with_alpha)


if __name__ == "__main__":
    main()
