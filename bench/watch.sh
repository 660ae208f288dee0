#!/usr/bin/env bash
# The watch benchmark: `bash bench/watch.sh` from anywhere (about a minute).
#
# Builds vemdra in Release (build/bench, as bench/run.sh does), draws the
# 1000 x 1500 sample sheet, extracts it into a tile folder and keeps
# `vemdra rebuild --watch` running on that folder. Then it measures:
#   - the latency of a save: the time from a tile's rename into the folder
#     (as an editor saves: a temporary file renamed over the tile) to the new
#     sheet being in place (the sheet's inode changes), for BENCH_SAVES saves
#     (default 20), against the time of one whole `vemdra rebuild` of the
#     same folder; the aim is at most the settle time (200 ms) plus 1.5x one
#     rebuild;
#   - the builds a burst gives: an extract into the watched folder (182 files);
#   - the CPU time of the watching process over BENCH_IDLE seconds (default
#     10) with nothing saved (from /proc/<pid>/schedstat, in nanoseconds).
# Needs: cmake, ninja, a C++20 compiler and python3.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/bench}"
out="$root/bench/out/watch"

if [ -z "${BENCH_BUILD:-}" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" -j2 --target vemdra make_sample_sheet >/dev/null
fi
export XDG_DATA_HOME="$out/data"  # the Trash of the replaced tile (an extract over an edit)
rm -rf "$out"
mkdir -p "$out"
cd "$out"
"$build/tools/make_sample_sheet" Terrain96x48.bmp 1000 1500
"$build/vemdra" extract Terrain96x48.bmp Tiles 2>/dev/null

VEMDRA="$build/vemdra" python3 - "${BENCH_SAVES:-20}" "${BENCH_IDLE:-10}" <<'PY'
import os, select, signal, statistics, subprocess, sys, time

vemdra = os.environ["VEMDRA"]
saves, idle = int(sys.argv[1]), float(sys.argv[2])
sheet, tiles = "Terrain96x48.bmp", "Tiles"
tile = os.path.join(tiles, "tile_r03_c04.bmp")

def one_rebuild():
    start = time.perf_counter()
    subprocess.run([vemdra, "rebuild", "Rebuilt.bmp", tiles], check=True, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000

class Watch:
    def __init__(self):
        self.p = subprocess.Popen([vemdra, "rebuild", "--watch", sheet, tiles],
                                  stderr=subprocess.PIPE)
        self.text = ""
        self.wait_for("press Ctrl-C to stop.")
    def read(self, timeout):
        """Reads what came within `timeout` seconds; False when nothing did."""
        ready, _, _ = select.select([self.p.stderr], [], [], timeout)
        if not ready:
            return False
        chunk = os.read(self.p.stderr.fileno(), 65536)
        if not chunk:
            raise SystemExit("vemdra ended: " + self.text)
        self.text += chunk.decode()
        return True
    def wait_for(self, text, times=1):
        while self.text.count(text) < times:
            if not self.read(30):
                raise SystemExit("vemdra printed no " + text + ": " + self.text)
    def builds(self):
        return self.text.count(" rebuilt.\n")
    def stop(self):
        self.p.send_signal(signal.SIGINT)
        rest = self.p.stderr.read().decode()
        status = self.p.wait()
        if status != 0 or "Stopped watching" not in rest:
            raise SystemExit(f"vemdra --watch ended with {status}: {rest}")
    def cpu_ns(self):
        with open(f"/proc/{self.p.pid}/schedstat") as f:
            return int(f.read().split()[0])

def rebuilt_since(inode):
    return os.stat(sheet).st_ino != inode

rebuilds = sorted(one_rebuild() for _ in range(saves))
original = open(tile, "rb").read()
watch = Watch()
try:
    latencies = []
    for i in range(saves):
        edited = bytearray(original)
        edited[-1] = (edited[-1] + 1 + i) % 256  # a pixel of the top row changes
        part = os.path.join(tiles, ".tile_r03_c04.bmp.part")
        with open(part, "wb") as f:
            f.write(edited)
        time.sleep(0.3)  # the folder quiet again
        builds = watch.builds()
        inode = os.stat(sheet).st_ino
        start = time.perf_counter()
        os.rename(part, tile)
        while not rebuilt_since(inode):
            time.sleep(0.0005)
        latencies.append((time.perf_counter() - start) * 1000)
        watch.wait_for(" rebuilt.\n", builds + 1)

    # A burst: the sample sheet extracted over the watched folder.
    builds = watch.builds()
    subprocess.run([vemdra, "extract", sheet, tiles], check=True, stderr=subprocess.DEVNULL)
    watch.wait_for(" rebuilt.\n", builds + 1)
    while watch.read(1.0):
        pass
    burst_builds = watch.builds() - builds

    cpu_before = watch.cpu_ns()
    time.sleep(idle)
    idle_cpu_ms = (watch.cpu_ns() - cpu_before) / 1e6
    watch.stop()
finally:
    if watch.p.poll() is None:
        watch.p.kill()

rebuild_ms = statistics.median(rebuilds)
latency_ms = statistics.median(latencies)
print(f"one rebuild (vemdra rebuild, whole process): median {rebuild_ms:.1f} ms "
      f"({rebuilds[0]:.1f}-{rebuilds[-1]:.1f}), {saves} runs")
print(f"save to new sheet in place: median {latency_ms:.1f} ms "
      f"({min(latencies):.1f}-{max(latencies):.1f}), {saves} saves; "
      f"aim: at most 200 + 1.5 x {rebuild_ms:.1f} = {200 + 1.5 * rebuild_ms:.1f} ms")
print(f"burst of 182 files (extract into the watched folder): {burst_builds} build(s)")
print(f"idle watch: {idle_cpu_ms:.3f} ms of CPU in {idle:.0f} s")
PY
