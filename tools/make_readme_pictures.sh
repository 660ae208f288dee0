#!/usr/bin/env bash
# Regenerates the README's pictures in docs/:
#   sample-sheet.png       the 1000 x 1500 sample sheet drawn by make_sample_sheet
#   rebuilt-sheet.png      the sheet that `vemdra rebuild` assembles from its tiles
#   sample-index.png       the index that `vemdra index` writes of the sample sheet
#   tile_rRR_cCC.png       a few tiles written by `vemdra extract`, drawn twice
#                          their size (each pixel as 2 x 2) so the digits read well
# Usage: bash tools/make_readme_pictures.sh      (from anywhere; builds in build/bench)
# Needs cmake, ninja, a C++20 compiler and python3 (the PNGs are written with its
# standard zlib module, so no image library is needed).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
docs="$root/docs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target vemdra make_sample_sheet >/dev/null

"$build/tools/make_sample_sheet" "$work/Terrain96x48.bmp"
"$build/vemdra" extract "$work/Terrain96x48.bmp" "$work/tiles"
"$build/vemdra" rebuild "$work/Rebuilt.bmp" "$work/tiles"
"$build/vemdra" index "$work/Terrain96x48.bmp" "$work/Index.bmp"

# bmp_to_png SOURCE.bmp TARGET.png SCALE: a 24-bit bottom-up bitmap to an RGB PNG,
# each pixel drawn as SCALE x SCALE.
bmp_to_png() {
    python3 - "$@" <<'PY'
import struct, sys, zlib

source, target, scale = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(source, "rb").read()
offset, = struct.unpack_from("<I", data, 10)
width, height, planes, bits = struct.unpack_from("<iiHH", data, 18)
if data[:2] != b"BM" or bits != 24 or width <= 0 or height <= 0:
    sys.exit(f"{source}: not a 24-bit bottom-up bitmap")
stride = (3 * width + 3) // 4 * 4
rows = []
for y in range(height - 1, -1, -1):          # PNG rows go top first
    bgr = data[offset + y * stride: offset + y * stride + 3 * width]
    rgb = bytearray(3 * width)
    rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
    wide = b"".join(bytes(rgb[3 * x: 3 * x + 3]) * scale for x in range(width)) if scale > 1 else bytes(rgb)
    rows.extend([b"\x00" + wide] * scale)      # filter type 0 for every row

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", width * scale, height * scale, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
png += chunk(b"IEND", b"")
open(target, "wb").write(png)
PY
}

mkdir -p "$docs"
bmp_to_png "$work/Terrain96x48.bmp" "$docs/sample-sheet.png" 1
bmp_to_png "$work/Rebuilt.bmp" "$docs/rebuilt-sheet.png" 1
bmp_to_png "$work/Index.bmp" "$docs/sample-index.png" 1
for tile in tile_r00_c00 tile_r05_c03 tile_r19_c08; do
    bmp_to_png "$work/tiles/$tile.bmp" "$docs/$tile.png" 2
done
du -ch "$docs"/*.png | tail -n 1
