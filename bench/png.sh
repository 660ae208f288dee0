#!/usr/bin/env bash
# The PNG speed benchmark: `bash bench/png.sh` from anywhere (about 4 minutes).
#
# Builds vemdra in Release (build/bench, as bench/run.sh does), draws the
# 1000 x 1500 sample sheet and an 8000 x 6000 sheet, saves pictures of them
# as PNG files the way image editors do (bench/make_png.py: libpng's filter
# choice, zlib level 6) and times as whole processes, with hyperfine, each
# next to its BMP baseline in the same run:
#   rebuild of the sample sheet into a new sheet (removed before every run)
#     from its tile set as BMP files (as vemdra extracts it), as PNG RGB
#     8-bit (as GIMP saves opaque art) and as PNG RGBA 8-bit with every
#     alpha 255 (as Pixelorama saves); the 180 tiles and both margins
#     (Right, Bottom) are PNG files in the PNG folders;
#     and the same PNG rebuilds by bench/pillow_rebuild.py (Pillow), with
#     the time that python3 takes to start and import Pillow alone;
#   extract of the 8000 x 6000 sheet into a new folder (removed before every
#     run) from the sheet as BMP and as PNG RGB 8-bit;
#   and the PNG floors, built with huge pages: bench/floor_png_extract.c
#     (the PNG sheet decoded by the vendored Wuffs PNG decoder, the 182 files
#     written: the decode-and-write floor of the PNG extract) and
#     bench/floor_png_decode.c (every PNG file of a tile folder decoded by
#     Wuffs, nothing written: the decode floor of the PNG rebuilds).
# Each vemdra command runs twice: with eatmydata's library preloaded (its
# flushes to the disk made no-ops, which leaves the reading and decoding)
# and as a player runs it, flushing every file. Every run starts after a
# sync. It checks that the PNG rebuilds write the same sheet bytes as the BMP
# rebuild, that the Pillow script's sheet has the same pixels, and that the
# PNG extract writes the same files as the BMP extract; it takes vemdra's
# peak memory of each job (GNU time). The markdown tables go to the standard
# output and to bench/out/png/results.md (bench/run.sh clears bench/out:
# run this one after it).
#
# Needs what bench/run.sh needs (cmake, ninja, a C++20 compiler, hyperfine,
#   GNU time, eatmydata) and Debian's /usr/bin/python3 with numpy and Pillow
#   (apt-get install -y python3-numpy python3-pil).
# Knobs: BENCH_ROUNDS (default 3) rounds of BENCH_RUNS_SMALL / BENCH_RUNS_LARGE
#   timed runs of each command (default 10 / 6) after warm-up runs (2 / 1),
#   BENCH_KEEP=1 keeps the work files under bench/out/png/ (about 500 MB).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
out="$root/bench/out/png"
rounds="${BENCH_ROUNDS:-3}"
runs_small="${BENCH_RUNS_SMALL:-10}"
runs_large="${BENCH_RUNS_LARGE:-6}"
python=/usr/bin/python3

need() {
    command -v "$1" >/dev/null || { echo "bench: $1 is missing ($2)" >&2; exit 1; }
}
need hyperfine "apt-get install -y hyperfine"
[[ -x /usr/bin/time ]] || { echo "bench: GNU time is missing (apt-get install -y time)" >&2; exit 1; }
"$python" -c "import numpy, PIL" 2>/dev/null || {
    echo "bench: $python lacks numpy or Pillow (apt-get install -y python3-numpy python3-pil)" >&2
    exit 1
}
library=$(ls /usr/lib/*/libeatmydata.so* /usr/lib/libeatmydata.so* 2>/dev/null | head -n 1 || true)
[[ -n "$library" ]] || { echo "bench: libeatmydata is missing (apt-get install -y eatmydata)" >&2; exit 1; }
case "$root" in *[[:space:]\'\"]*)
    echo "bench: the project path must not contain spaces or quotes: $root" >&2; exit 1 ;;
esac
wrapped="env LD_PRELOAD=$library $build/vemdra"
flushing="$build/vemdra"

# check_same NAME A B: says whether two files or folders hold the same bytes.
check_same() {
    if diff -r -q "$2" "$3" >/dev/null; then
        echo "$1 same" >>"$out/checks.txt"
    else
        echo "$1 DIFFERENT" >>"$out/checks.txt"
        echo "bench: warning: different bytes ($1)" >&2
    fi
}

# check_pixels NAME A B: says whether two pictures hold the same pixels.
check_pixels() {
    if "$python" -c 'import sys; from PIL import Image
a, b = (Image.open(p) for p in sys.argv[1:])
sys.exit(not (a.mode == b.mode == "RGB" and a.size == b.size and a.tobytes() == b.tobytes()))' \
        "$2" "$3"; then
        echo "$1 same" >>"$out/checks.txt"
    else
        echo "$1 DIFFERENT" >>"$out/checks.txt"
        echo "bench: warning: different pixels ($1)" >&2
    fi
}

# peak_rss NAME PREPARE -- COMMAND...: vemdra's maximum resident set size in KB.
peak_rss() {
    local name="$1" prepare="$2"; shift 3
    $prepare
    /usr/bin/time -f "%M" -o "$out/rss.tmp" "$@" >/dev/null 2>&1
    echo "$name $(cat "$out/rss.tmp")" >>"$out/rss.txt"
}

# timed CASE RUNS WARMUP PREPARE (-n NAME COMMAND)...: the commands of a case,
# in rounds that take turns (hyperfine times all runs of one command before
# the next one's); png_report.py pools the rounds.
timed() {
    local case="$1" runs="$2" warm="$3" prepare="bash -c '$4 && sync'" round
    shift 4
    for ((round = 1; round <= rounds; round++)); do
        cut -d " " -f 1 /proc/loadavg >>"$out/load.txt"
        hyperfine -N --style basic --warmup "$warm" --runs "$runs" --prepare "$prepare" \
            --export-json "$out/json/$case.$round.json" "$@" >>"$out/log/$case.txt" 2>&1
    done
}

started=$SECONDS
rm -rf "$out" && mkdir -p "$out/json" "$out/log"
echo "== building vemdra (Release)" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target vemdra make_sample_sheet >/dev/null
mkdir -p "$out/bin"
for floor in floor_png_extract floor_png_decode; do
    cc -O2 -DHUGE_PAGES -I "$root/third_party/wuffs" -o "$out/bin/$floor" \
        "$root/bench/$floor.c" "$root/third_party/wuffs/wuffs_png.c"
done

echo "== drawing the sheets, saving them as PNG" >&2
s="$out/small" l="$out/large"
mkdir -p "$s" "$l"
"$build/tools/make_sample_sheet" "$s/sheet.bmp" 1000 1500
"$build/tools/make_sample_sheet" "$l/sheet.bmp" 8000 6000
$wrapped extract "$s/sheet.bmp" "$s/bmp" 2>/dev/null
"$python" "$root/bench/make_png.py" rgb "$s/bmp" "$s/rgb"
"$python" "$root/bench/make_png.py" rgba "$s/bmp" "$s/rgba"
"$python" "$root/bench/make_png.py" rgb "$l/sheet.bmp" "$l/sheet.png"
{
    echo "small-bmp $(du -sb "$s/bmp" | cut -f 1)"
    echo "small-rgb $(du -sb "$s/rgb" | cut -f 1)"
    echo "small-rgba $(du -sb "$s/rgba" | cut -f 1)"
    echo "large-bmp $(stat -c %s "$l/sheet.bmp")"
    echo "large-rgb $(stat -c %s "$l/sheet.png")"
} >"$out/sizes.txt"

echo "== checking outputs, peak memory" >&2
$wrapped rebuild "$s/check_bmp.bmp" "$s/bmp" 2>/dev/null
for kind in rgb rgba; do
    $wrapped rebuild "$s/check_$kind.bmp" "$s/$kind" 2>/dev/null
    check_same "rebuild-$kind" "$s/check_bmp.bmp" "$s/check_$kind.bmp"
    "$python" "$root/bench/pillow_rebuild.py" "$s/pillow_$kind.bmp" "$s/$kind"
    check_pixels "pillow-$kind" "$s/check_bmp.bmp" "$s/pillow_$kind.bmp"
done
$wrapped extract "$l/sheet.bmp" "$l/check_bmp" 2>/dev/null
$wrapped extract "$l/sheet.png" "$l/check_rgb" 2>/dev/null
check_same "extract-rgb" "$l/check_bmp" "$l/check_rgb"
"$out/bin/floor_png_extract" "$l/sheet.png" "$l/check_floor"
check_same "floor-extract-rgb" "$l/check_bmp" "$l/check_floor"
rm -rf "$s"/check_* "$s"/pillow_* "$l"/check_*
for kind in bmp rgb rgba; do
    peak_rss "rebuild-$kind" "rm -f $s/new.bmp" -- $wrapped rebuild "$s/new.bmp" "$s/$kind"
done
peak_rss "extract-bmp" "rm -rf $l/new" -- $wrapped extract "$l/sheet.bmp" "$l/new"
peak_rss "extract-rgb" "rm -rf $l/new" -- $wrapped extract "$l/sheet.png" "$l/new"

echo "== timing the rebuilds ($rounds rounds of $runs_small runs of each)" >&2
timed rebuild "$runs_small" 2 "rm -f $s/new.bmp" \
    -n bmp "$wrapped rebuild $s/new.bmp $s/bmp" \
    -n rgb "$wrapped rebuild $s/new.bmp $s/rgb" \
    -n rgba "$wrapped rebuild $s/new.bmp $s/rgba" \
    -n bmp-flushing "$flushing rebuild $s/new.bmp $s/bmp" \
    -n rgb-flushing "$flushing rebuild $s/new.bmp $s/rgb" \
    -n rgba-flushing "$flushing rebuild $s/new.bmp $s/rgba" \
    -n pillow-rgb "$python $root/bench/pillow_rebuild.py $s/new.bmp $s/rgb" \
    -n pillow-rgba "$python $root/bench/pillow_rebuild.py $s/new.bmp $s/rgba" \
    -n pillow-import "$python -c 'import PIL.Image'" \
    -n floor-rgb "$out/bin/floor_png_decode $s/rgb" \
    -n floor-rgba "$out/bin/floor_png_decode $s/rgba"
echo "== timing the extracts ($rounds rounds of $runs_large runs of each)" >&2
timed extract "$runs_large" 1 "rm -rf $l/new" \
    -n bmp "$wrapped extract $l/sheet.bmp $l/new" \
    -n rgb "$wrapped extract $l/sheet.png $l/new" \
    -n bmp-flushing "$flushing extract $l/sheet.bmp $l/new" \
    -n rgb-flushing "$flushing extract $l/sheet.png $l/new" \
    -n floor-rgb "env LD_PRELOAD=$library $out/bin/floor_png_extract $l/sheet.png $l/new"
cut -d " " -f 1 /proc/loadavg >>"$out/load.txt"

python3 "$root/bench/png_report.py" "$out" >"$out/results.md"
cat "$out/results.md"
echo "(benchmark took $((SECONDS - started)) s; hyperfine's output is in bench/out/png/log/)" >&2
if [[ "${BENCH_KEEP:-0}" != 1 ]]; then
    rm -rf "$s" "$l"
fi
