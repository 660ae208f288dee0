#!/usr/bin/env bash
# The mods benchmark: `bash bench/mods.sh` from anywhere (about a minute).
#
# Builds vemdra in Release (build/bench, as bench/run.sh does), draws the
# 1000 x 1500 sample sheet, extracts it, makes a mod of 5 edited tiles and
# times as whole processes, with hyperfine, each next to its baseline:
#   apply of the 5 tiles onto the sheet (its original already kept; the
#     steady case) next to a rebuild of the full folder over an existing
#     sheet;
#   changes of the full 180-tile folder (5 differ; nothing written) next to
#     an extract of the same sheet over that folder.
# Each command runs with eatmydata's library preloaded (flushes made no-ops)
# and as a player runs it. It also takes each command's peak memory (GNU
# time) and that of the first apply, which copies the game's sheet to its
# original besides. The markdown table goes to the standard output and to
# bench/out/mods/results.md.
#
# Needs what bench/run.sh needs (cmake, ninja, a C++20 compiler, hyperfine,
#   GNU time, eatmydata, python3).
# Knobs: BENCH_RUNS (default 30) timed runs of each command after 3 warm-up runs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
out="$root/bench/out/mods"
runs="${BENCH_RUNS:-30}"

command -v hyperfine >/dev/null || { echo "bench: hyperfine is missing" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "bench: GNU time is missing" >&2; exit 1; }
library=$(ls /usr/lib/*/libeatmydata.so* /usr/lib/libeatmydata.so* 2>/dev/null | head -n 1 || true)
[[ -n "$library" ]] || { echo "bench: libeatmydata is missing" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target vemdra make_sample_sheet >/dev/null
vemdra="$build/vemdra"

rm -rf "$out"
mkdir -p "$out/work" "$out/data"
# Kept files go to a Trash of the benchmark's own.
export XDG_DATA_HOME="$out/data"
cd "$out/work"
"$build/tools/make_sample_sheet" Terrain96x48.bmp >/dev/null
cp Terrain96x48.bmp game.bmp
"$vemdra" extract Terrain96x48.bmp Tiles 2>/dev/null
mkdir Five
for tile in tile_r00_c00 tile_r03_c04 tile_r05_c05 tile_r10_c02 tile_r19_c08; do
    python3 - "Tiles/$tile.bmp" <<'EOF'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
for i in range(54, 54 + 3 * 96 * 4):  # the lowest 4 rows, inverted
    data[i] ^= 0xFF
open(path, "wb").write(data)
EOF
    cp "Tiles/$tile.bmp" Five/
done
first_apply=$( { /usr/bin/time -f %M "$vemdra" apply Terrain96x48.bmp Five 2>&1 >/dev/null; } | tail -n 1)
"$vemdra" rebuild Rebuilt.bmp Tiles 2>/dev/null

jobs=("apply Terrain96x48.bmp Five" "rebuild Rebuilt.bmp Tiles"
      "changes Terrain96x48.bmp Tiles" "extract Terrain96x48.original.bmp Tiles")
commands=()
for job in "${jobs[@]}"; do
    commands+=("env LD_PRELOAD=$library $vemdra $job" "$vemdra $job")
done
hyperfine -N -w 3 -r "$runs" --prepare sync --export-json "$out/times.json" "${commands[@]}" >&2
for job in "${jobs[@]}"; do
    /usr/bin/time -f %M "$vemdra" $job 2>&1 >/dev/null | tail -n 1 >>"$out/memory.txt"
done
python3 - "$out/times.json" "$out/memory.txt" "$first_apply" <<'EOF' | tee "$out/results.md"
import json, statistics, sys
times = [statistics.median(r["times"]) * 1000 for r in json.load(open(sys.argv[1]))["results"]]
memory = [int(line) / 1024 for line in open(sys.argv[2])]
names = ["apply of 5 tiles", "rebuild of the full folder", "changes of the full folder",
         "extract over the same folder"]
print("| job | flushes off (ms) | as a player runs it (ms) | peak RSS (MiB) |")
print("| --- | ---: | ---: | ---: |")
for i, name in enumerate(names):
    print(f"| {name} | {times[2 * i]:.1f} | {times[2 * i + 1]:.1f} | {memory[i]:.1f} |")
print()
print(f"apply / rebuild: {times[0] / times[2]:.2f} (flushes off), {times[1] / times[3]:.2f};"
      f" changes / extract: {times[4] / times[6]:.2f} (flushes off), {times[5] / times[7]:.2f};"
      f" the first apply (the original kept too) peaks at {int(sys.argv[3]) / 1024:.1f} MiB.")
EOF
