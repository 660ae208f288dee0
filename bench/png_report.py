"""Turns the PNG benchmark's measurements in OUT (bench/out/png) into markdown tables.

Usage: python3 bench/png_report.py OUT > OUT/results.md   (bench/png.sh does this)
Reads OUT/json/<case>.<round>.json (hyperfine; the rounds are pooled),
OUT/rss.txt and OUT/sizes.txt ("name number" lines), OUT/checks.txt and
OUT/load.txt (the load average before every round and at the end).
"""
import datetime
import json
import os
import platform
import statistics
import sys

# Each row: case, what vemdra reads, command name in png.sh, the target ratio.
ROWS = [
    ("rebuild", "1000 x 1500", "rebuild into a new sheet", "180 tiles and 2 margins, BMP", "bmp", None),
    ("rebuild", "1000 x 1500", "rebuild into a new sheet", "the same as PNG RGB 8-bit", "rgb", 2.5),
    ("rebuild", "1000 x 1500", "rebuild into a new sheet", "the same as PNG RGBA 8-bit, alpha 255", "rgba", 2.5),
    ("extract", "8000 x 6000", "extract into a new folder", "the sheet as BMP", "bmp", None),
    ("extract", "8000 x 6000", "extract into a new folder", "the sheet as PNG RGB 8-bit", "rgb", 2.0),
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
    if not times:
        sys.exit(f"png_report: no timings for {case} in {folder}")
    return times


def ms(seconds):
    return f"{seconds * 1000:.1f}"


def spread(times):
    return f"{ms(min(times))}–{ms(max(times))}"


def main():
    out = sys.argv[1]
    rss = read_pairs(os.path.join(out, "rss.txt"))
    sizes = read_pairs(os.path.join(out, "sizes.txt"))
    checks = read_pairs(os.path.join(out, "checks.txt"))
    with open(os.path.join(out, "load.txt")) as f:
        load = [float(line) for line in f if line.strip()]
    times = {case: timing(out, case) for case in ("rebuild", "extract")}
    median = {case: {c: statistics.median(t) for c, t in ts.items()} for case, ts in times.items()}
    runs = {case: len(ts["bmp"]) for case, ts in times.items()}

    print(f"PNG benchmark of {datetime.date.today().isoformat()} on {os.cpu_count()} cores, "
          f"Linux {platform.release()}: whole processes timed with hyperfine, median of "
          f"{runs['rebuild']} runs (rebuilds) and {runs['extract']} runs (extracts) of each "
          f"command, taken in turns, each after a sync, files in the page cache. \"Flushes "
          f"off\": eatmydata's library preloaded; \"with its flushes\": as a player runs it. "
          f"Times in ms, peak memory (flushes off) in MiB, sizes in KiB. Load average (1 min) "
          f"before the rounds and at the end: {min(load):.2f} to {max(load):.2f}.")
    print()
    print("| sheet | job | from | files | vemdra (flushes off) | min–max | / BMP | target "
          "| vemdra with its flushes | min–max | / BMP | peak RSS |")
    print("| --- | --- | --- |" + " ---: |" * 9)
    for case, dims, job, source, name, target in ROWS:
        t, m = times[case], median[case]
        size = int(sizes[f"{'small' if case == 'rebuild' else 'large'}-{name}"]) / 1024
        cells = [
            dims, job, source, f"{size:.0f}",
            ms(m[name]), spread(t[name]), f"{m[name] / m['bmp']:.2f}",
            f"≤ {target}" if target else "",
            ms(m[name + "-flushing"]), spread(t[name + "-flushing"]),
            f"{m[name + '-flushing'] / m['bmp-flushing']:.2f}",
            f"{int(rss[f'{case}-{name}']) / 1024:.1f}",
        ]
        print("| " + " | ".join(cells) + " |")
    print()
    print("The PNG rebuild of the 1000 x 1500 sheet, side by side with bench/pillow_rebuild.py "
          "(Pillow; its time includes starting python3 and importing Pillow, shown alone in the "
          "last row):")
    print()
    print("| command | from PNG RGB 8-bit | min–max | from PNG RGBA 8-bit | min–max |")
    print("| --- | ---: | ---: | ---: | ---: |")
    t, m = times["rebuild"], median["rebuild"]
    for title, rgb, rgba in [
        ("vemdra (flushes off)", "rgb", "rgba"),
        ("vemdra with its flushes", "rgb-flushing", "rgba-flushing"),
        ("Pillow script", "pillow-rgb", "pillow-rgba"),
    ]:
        print(f"| {title} | {ms(m[rgb])} | {spread(t[rgb])} | {ms(m[rgba])} | {spread(t[rgba])} |")
    print(f"| python3 importing Pillow only | {ms(m['pillow-import'])} "
          f"| {spread(t['pillow-import'])} | | |")
    print()
    print("The PNG jobs against their floors (bench/floor_png_extract.c: the PNG sheet decoded "
          "by the vendored Wuffs and the 182 files written, eatmydata's library preloaded as for "
          "vemdra; bench/floor_png_decode.c: the 182 PNG files of the folder decoded by Wuffs, "
          "nothing written):")
    print()
    print("| job | vemdra (flushes off) | floor | min–max | vemdra / floor | target |")
    print("| --- | ---: | ---: | ---: | ---: | ---: |")
    for case, title, name, floor, target in [
        ("extract", "extract of the 8000 x 6000 PNG RGB sheet", "rgb", "floor-rgb", 1.1),
        ("rebuild", "rebuild from PNG RGB 8-bit", "rgb", "floor-rgb", 1.3),
        ("rebuild", "rebuild from PNG RGBA 8-bit", "rgba", "floor-rgba", 1.3),
    ]:
        t, m = times[case], median[case]
        print(f"| {title} | {ms(m[name])} | {ms(m[floor])} | {spread(t[floor])} "
              f"| {m[name] / m[floor]:.2f} | ≤ {target} |")
    print()
    same = all(v == "same" for v in checks.values())
    print("The PNG rebuilds wrote the same sheet bytes as the BMP rebuild, the Pillow script's "
          "sheets have the same pixels and the PNG extract wrote the same files as the BMP "
          "extract: " + ("yes, every one." if same else
                         ", ".join(f"{k}: {v}" for k, v in sorted(checks.items()))))


if __name__ == "__main__":
    main()
