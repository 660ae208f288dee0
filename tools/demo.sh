#!/usr/bin/env bash
# The whole job on the sample sheet, as a player does it: draws the sample
# sheet as work/demo/Terrain96x48.bmp, extracts it into work/demo/Tiles and
# rebuilds work/demo/Rebuilt.bmp from that folder. Needs the release build
# (cmake --workflow --preset release).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="$root/build/release"
demo="$root/work/demo"
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

"$build/tools/make_sample_sheet" Terrain96x48.bmp 1000 1500
echo "\$ vemdra extract Terrain96x48.bmp Tiles"
"$build/vemdra" extract Terrain96x48.bmp Tiles
echo "\$ vemdra rebuild Rebuilt.bmp Tiles"
"$build/vemdra" rebuild Rebuilt.bmp Tiles

echo
echo "Sample sheet:  $demo/Terrain96x48.bmp (1000 x 1500)"
echo "Tile set:      $demo/Tiles ($(ls Tiles | wc -l) files: 180 tiles, Right.bmp, Bottom.bmp)"
echo "Rebuilt sheet: $demo/Rebuilt.bmp (the same picture, with grey grid lines)"
