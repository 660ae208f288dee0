"""Turns the benchmark's measurements in OUT (bench/out) into a markdown table.

Usage: python3 bench/report.py OUT > OUT/results.md   (bench/run.sh does this)
Reads OUT/json/<sheet>-<job>.<round>.json (hyperfine; the rounds are pooled),
OUT/rss.txt ("name KB" lines), OUT/checks.txt and OUT/load.txt (the load
average at the start and the end).
"""
import datetime
import json
import os
import platform
import statistics
import sys

JOBS = [
    ("extract-new", "extract into a new folder"),
    ("extract-old", "extract over an existing folder"),
    ("rebuild-new", "rebuild into a new sheet"),
    ("rebuild-old", "rebuild over an existing sheet"),
]
SHEETS = [("small", "1000 x 1500"), ("large", "8000 x 6000")]
# The commands of each job, as run.sh names them.
COMMANDS = ["vemdra", "floor", "plain-floor", "vemdra-flushing", "floor-wrapped"]
COLUMNS = [
    "sheet", "job", "vemdra (flushes off)", "vemdra min–max",
    "huge-page floor", "floor min–max", "vemdra / huge-page floor",
    "plain floor", "vemdra / plain floor",
    "huge-page floor, flushes off", "vemdra / floor, both flushes off",
    "vemdra with its flushes", "flushing min–max",
    "vemdra peak RSS", "plain floor peak RSS", "RSS budget",
]


def read_pairs(path):
    with open(path) as f:
        return dict(line.strip().split(maxsplit=1) for line in f if line.strip())


def timing(out, case):
    """The pooled run times of each command of a case, in seconds."""
    times = {}
    folder = os.path.join(out, "json")
    for name in sorted(os.listdir(folder)):
        if name.startswith(case + ".") and name.endswith(".json"):
            with open(os.path.join(folder, name)) as f:
                for result in json.load(f)["results"]:
                    times.setdefault(result["command"], []).extend(result["times"])
    missing = [c for c in COMMANDS if not times.get(c)]
    if missing:
        sys.exit(f"report: no timings of {', '.join(missing)} for {case} in {folder}")
    return times


def ms(seconds):
    return f"{seconds * 1000:.1f}"


def spread(times):
    return f"{ms(min(times))}–{ms(max(times))}"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def table_rows(out, rss):
    for sheet, dims in SHEETS:
        for job, title in JOBS:
            times = timing(out, f"{sheet}-{job}")
            median = {c: statistics.median(times[c]) for c in COMMANDS}
            tool = median["vemdra"]
            tool_rss = int(rss[f"{sheet}-{job}-vemdra"]) / 1024
            plain_rss = int(rss[f"{sheet}-{job}-plain"]) / 1024
            cells = [
                dims, title, ms(tool), spread(times["vemdra"]),
                ms(median["floor"]), spread(times["floor"]), f"{tool / median['floor']:.2f}",
                ms(median["plain-floor"]), f"{tool / median['plain-floor']:.2f}",
                ms(median["floor-wrapped"]), f"{tool / median['floor-wrapped']:.2f}",
                ms(median["vemdra-flushing"]), spread(times["vemdra-flushing"]),
                f"{tool_rss:.1f}", f"{plain_rss:.1f}", f"{plain_rss + 10:.1f}",
            ]
            yield "| " + " | ".join(cells) + " |"


# The sheet each memory row makes, and its pixels' bytes (24-bit rows
# padded to 4 bytes).
MEMORY_SHEETS = {"small": (1000, 1500), "large": (8000, 6000), "png-margin": (874, 36461),
                 "interlaced": (8000, 6000)}


def pixel_mib(width, height):
    return (3 * width + 3) // 4 * 4 * height / 2**20


def memory_rows(rss):
    """Each job's peak against the limit: the sheet's pixels plus 16 MiB."""
    jobs = [(s, job, f"{dims}, {title}") for s, dims in SHEETS for job, title in JOBS]
    jobs.append(("png-margin", None, "874 x 36461, rebuild from a 20000 x 35000 PNG Bottom margin"))
    jobs.append(("interlaced", None, "8000 x 6000, rebuild over the same sheet saved as an "
                 "interlaced PNG (all of it compared)"))
    for sheet, job, title in jobs:
        name = f"{sheet}-{job}-vemdra" if job else f"{sheet}-vemdra"
        if name not in rss:
            continue
        peak = int(rss[name]) / 1024
        pixels = pixel_mib(*MEMORY_SHEETS[sheet])
        limit = pixels + 16
        cells = [title, f"{pixels:.1f}", f"{peak:.1f}", f"{peak - pixels:.1f}", f"{limit:.1f}",
                 "yes" if peak <= limit else "NO"]
        yield "| " + " | ".join(cells) + " |"


def main():
    out = sys.argv[1]
    rss = read_pairs(os.path.join(out, "rss.txt"))
    checks = read_pairs(os.path.join(out, "checks.txt"))
    with open(os.path.join(out, "load.txt")) as f:
        load = [line.strip() for line in f if line.strip()]
    runs = {s: len(timing(out, f"{s}-extract-new")["vemdra"]) for s, _ in SHEETS}
    print(f"Benchmark of {datetime.date.today().isoformat()} on {os.cpu_count()} cores "
          f"({cpu_model()}), Linux {platform.release()}: whole processes timed with hyperfine, "
          f"median of {runs['small']} runs (1000 x 1500) and {runs['large']} runs (8000 x 6000) "
          f"of each command, taken in turns, each after a sync, files in the page cache. "
          f"The floor programs do only the raw file work (bench/floor_extract.c, "
          f"bench/floor_rebuild.c; the huge-page one with its buffers advised for transparent "
          f"huge pages). \"Flushes off\": eatmydata's library preloaded, which makes flushes to "
          f"the disk no-ops (the floor programs have none: under it they show the wrapper's own "
          f"cost). \"With its flushes\": vemdra as a player runs it. Times in ms, memory in MiB "
          f"(peak resident set size; budget: the plain floor's peak plus 10 MiB). "
          f"Load average (1 min) at the start and the end: {' and '.join(load)}.")
    print()
    print("| " + " | ".join(COLUMNS) + " |")
    print("| --- | --- |" + " ---: |" * (len(COLUMNS) - 2))
    for row in table_rows(out, rss):
        print(row)
    print()
    print("Memory of every job against its limit, the sheet's pixels plus 16 MiB "
          "(peak resident set size, MiB):")
    print()
    print("| job | sheet's pixels | vemdra peak RSS | above the pixels | limit | within |")
    print("| --- | ---: | ---: | ---: | ---: | --- |")
    for row in memory_rows(rss):
        print(row)
    print()
    same = all(v == "same" for v in checks.values())
    print("vemdra and the floor programs (plain and huge-page) wrote the same bytes: "
          + ("yes, for every job." if same else
             ", ".join(f"{k}: {v}" for k, v in sorted(checks.items()))))


if __name__ == "__main__":
    main()
