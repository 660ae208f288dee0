"""Turns the benchmark's measurements in OUT (bench/out) into a markdown table.

Usage: python3 bench/report.py OUT > OUT/results.md   (bench/run.sh does this)
Reads OUT/json/<sheet>-<job>.<round>.json (hyperfine; the rounds are pooled), OUT/rss.txt ("name KB" lines),
OUT/checks.txt,
OUT/load.txt (the load average at the start and the end) and OUT/floor.txt
(which floor programs were timed: plain or huge).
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


def read_pairs(path):
    with open(path) as f:
        return dict(line.strip().split(maxsplit=1) for line in f if line.strip())


def timing(out, case):
    """The pooled run times of each command of a case, in seconds: vemdra and
    floor, and with a wrapper vemdra-flushing and floor-wrapped."""
    times = {}
    folder = os.path.join(out, "json")
    for name in sorted(os.listdir(folder)):
        if name.startswith(case + ".") and name.endswith(".json"):
            with open(os.path.join(folder, name)) as f:
                for result in json.load(f)["results"]:
                    times.setdefault(result["command"], []).extend(result["times"])
    if not times.get("vemdra") or not times.get("floor"):
        sys.exit(f"report: no timings for {case} in {folder}")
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


def table_rows(out, rss, wrapped):
    for sheet, dims in SHEETS:
        for job, title in JOBS:
            budget = int(rss[f"{sheet}-{job}-plain"]) / 1024 + 10
            times = timing(out, f"{sheet}-{job}")
            tool, floor = times["vemdra"], times["floor"]
            tool_rss = int(rss[f"{sheet}-{job}-vemdra"]) / 1024
            floor_rss = int(rss[f"{sheet}-{job}-floor"]) / 1024
            tool_median, floor_median = statistics.median(tool), statistics.median(floor)
            extra = ""
            if wrapped:
                flushing = statistics.median(times["vemdra-flushing"])
                floor_wrapped = statistics.median(times["floor-wrapped"])
                extra = (f" | {ms(floor_wrapped)} | {tool_median / floor_wrapped:.2f} "
                         f"| {ms(flushing)} | {spread(times['vemdra-flushing'])}")
            yield (f"| {dims} | {title} | {ms(tool_median)} | {spread(tool)} "
                   f"| {ms(floor_median)} | {spread(floor)} "
                   f"| {tool_median / floor_median:.2f}{extra} "
                   f"| {tool_rss:.1f} | {floor_rss:.1f} | {budget:.1f} |")


def main():
    out = sys.argv[1]
    rss = read_pairs(os.path.join(out, "rss.txt"))
    checks = read_pairs(os.path.join(out, "checks.txt"))
    with open(os.path.join(out, "load.txt")) as f:
        load = [line.strip() for line in f if line.strip()]
    with open(os.path.join(out, "floor.txt")) as f:
        floor = f.read().strip()
    wrap = "none"
    if os.path.exists(os.path.join(out, "wrap.txt")):
        with open(os.path.join(out, "wrap.txt")) as f:
            wrap = f.read().strip()
    wrapped = "" if wrap == "none" else (
        f" vemdra ran under {wrap} (its flushes to the disk made no-ops; the library preloaded); "
        f"the floor program was also timed under it (the wrapper's own cost), "
        f"and vemdra without it, flushing every file to the disk as it does for a player.")
    floor_kind = {"plain": "plain floor programs",
                  "huge": "huge-page floor programs (buffers advised for transparent huge pages)"}[floor]
    runs = {s: len(timing(out, f"{s}-extract-new")["vemdra"]) for s, _ in SHEETS}
    print(f"Benchmark of {datetime.date.today().isoformat()} on {os.cpu_count()} cores "
          f"({cpu_model()}), Linux {platform.release()}: whole processes timed with hyperfine, "
          f"median of {runs['small']} runs (1000 x 1500) and {runs['large']} runs (8000 x 6000) "
          f"taken in turns with the floor's after warm-up runs, files in the page cache. The {floor_kind} do only the raw "
          f"file work (bench/floor_extract.c, bench/floor_rebuild.c). Times in ms, memory in MiB (peak resident set size; "
          f"budget: the plain floor program's peak plus 10 MiB). "
          f"Load average (1 min) at the start and the end: {' and '.join(load)}.{wrapped}")
    print()
    head = ("| sheet | job | vemdra median | vemdra min–max | floor median | floor min–max "
            "| vemdra / floor")
    if wrap != "none":
        head += (f" | floor under {wrap} | vemdra / floor, both under {wrap} "
                 "| vemdra with its flushes | flushing min–max")
    head += " | vemdra peak RSS | floor peak RSS | RSS budget |"
    print(head)
    print("|" + " --- | --- |" + " ---: |" * (head.count("|") - 3))
    for row in table_rows(out, rss, wrap != "none"):
        print(row)
    print()
    same = all(v == "same" for v in checks.values())
    print("vemdra and the floor programs (plain and huge-page) wrote the same bytes: "
          + ("yes, for every job." if same else
             ", ".join(f"{k}: {v}" for k, v in sorted(checks.items()))))


if __name__ == "__main__":
    main()
