#!/usr/bin/env bash
# Extract over an unchanged tile set against extract into a new folder, paired:
# `bash bench/over.sh [VEMDRA] [RUNS]` (default build/bench/vemdra, as
# bench/run.sh builds it, and 15 runs of each).
#
# Draws the 8000 x 6000 sheet, then runs the two jobs in turns (new, over,
# new, over, ...), each after a sync, with eatmydata's library preloaded
# (flushes made no-ops, as in bench/run.sh), and prints the median wall and
# CPU (user + system) time of each and their ratios, with the load average
# before and after. CPU time moves less than wall time on a shared machine.
# SHEET_TOOL names the make_sample_sheet to draw the sheet with (default: the
# one built beside VEMDRA).
#
# Needs: python3, eatmydata (apt-get install -y eatmydata).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vemdra="${1:-$root/build/bench/vemdra}"
runs="${2:-15}"
work="$root/bench/out/over"
library=$(ls /usr/lib/*/libeatmydata.so* /usr/lib/libeatmydata.so* 2>/dev/null | head -n 1 || true)
[[ -n "$library" ]] || { echo "over: libeatmydata is missing (apt-get install -y eatmydata)" >&2; exit 1; }
sheet_tool="${SHEET_TOOL:-$(dirname "$vemdra")/tools/make_sample_sheet}"

rm -rf "$work" && mkdir -p "$work"
"$sheet_tool" "$work/sheet.bmp" 8000 6000
env LD_PRELOAD="$library" "$vemdra" extract "$work/sheet.bmp" "$work/over" 2>/dev/null

python3 - "$vemdra" "$library" "$work" "$runs" <<'PYTHON'
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

vemdra, library, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = dict(os.environ, LD_PRELOAD=library)
sheet = os.path.join(work, "sheet.bmp")


def timed(folder):
    """Wall and CPU (user + system) seconds of one extract into `folder`."""
    os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([vemdra, "extract", sheet, folder], env=env, check=True,
                   stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


times = {"new": [], "over": []}
load_before = load()
for _ in range(runs):
    shutil.rmtree(os.path.join(work, "new"), ignore_errors=True)
    times["new"].append(timed(os.path.join(work, "new")))
    times["over"].append(timed(os.path.join(work, "over")))
load_after = load()
med = {n: (statistics.median(w for w, _ in t), statistics.median(c for _, c in t))
       for n, t in times.items()}
print(f"{runs} runs of each, in turns; load average (1, 5, 15 min) before {load_before}, "
      f"after {load_after}")
print()
print("| job | wall (ms) | CPU (ms) |")
print("| --- | ---: | ---: |")
for name, title in [("new", "extract into a new folder"), ("over", "extract over an unchanged set")]:
    print(f"| {title} | {med[name][0] * 1000:.1f} | {med[name][1] * 1000:.1f} |")
print(f"| over / new | {med['over'][0] / med['new'][0]:.2f} | "
      f"{med['over'][1] / med['new'][1]:.2f} |")
PYTHON
rm -rf "$work"
