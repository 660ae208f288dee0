#!/usr/bin/env bash
# Times two commits of vemdra side by side: `bash bench/compare.sh OLD NEW`
# (any two git revisions; about 10 minutes).
#
# Builds each revision in Release (build/compare/<rev>, from a git worktree
# of it, removed once built), draws the 1000 x 1500 sample sheet and an
# 8000 x 6000 sheet, and times, as a player runs it (every file flushed),
# each job with both builds in the same hyperfine run, in rounds that take
# turns so that a change of the machine's load falls on both alike:
#   extract into a new folder, extract over the same unchanged set,
#   rebuild into a new sheet, rebuild over the same unchanged sheet.
# Prints a table of medians (ms) and NEW / OLD, and each build's peak memory
# (GNU time's maximum resident set size) for the same jobs.
#
# Needs: git, cmake, ninja, a C++20 compiler, hyperfine, GNU time, python3.
# Knobs: COMPARE_ROUNDS (default 3) rounds of COMPARE_RUNS (default 5) runs.
set -euo pipefail

[[ $# -eq 2 ]] || { echo "usage: bash bench/compare.sh OLD NEW (two git revisions)" >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/compare"
rounds="${COMPARE_ROUNDS:-3}"
runs="${COMPARE_RUNS:-5}"
command -v hyperfine >/dev/null || { echo "compare: hyperfine is missing (apt-get install -y hyperfine)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "compare: GNU time is missing (apt-get install -y time)" >&2; exit 1; }

mkdir -p "$out"
declare -A binary
for rev in "$1" "$2"; do
    commit=$(git -C "$root" rev-parse --short=12 "$rev^{commit}")
    src="$out/src-$commit"
    [[ -d "$src" ]] || git -C "$root" worktree add -q --detach "$src" "$commit"
    echo "== building $rev ($commit)" >&2
    cmake -S "$src" -B "$out/build-$commit" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$out/build-$commit" -j2 --target vemdra make_sample_sheet >/dev/null
    # The build stays; its source goes, so no worktree is left registered.
    git -C "$root" worktree remove --force "$src"
    binary[$rev]="$out/build-$commit/vemdra"
done
old="${binary[$1]}" new="${binary[$2]}"
maker="$(dirname "$new")/tools/make_sample_sheet"

work="$out/work"
rm -rf "$work" "$out/json" && mkdir -p "$work" "$out/json"
"$maker" "$work/small.bmp" 1000 1500
"$maker" "$work/large.bmp" 8000 6000
: >"$out/rss.txt"
for size in small large; do
    sheet="$work/$size.bmp"
    for who in old new; do
        exe=${!who}
        "$exe" extract "$sheet" "$work/$who-$size-set" 2>/dev/null
        "$exe" rebuild "$work/$who-$size.bmp" "$work/$who-$size-set" 2>/dev/null
    done
    for job in extract-new extract-over rebuild-new rebuild-over; do
        for who in old new; do
            exe=${!who}
            case $job in
                extract-new) prep="rm -rf $work/$who-$size-fresh"; cmd="$exe extract $sheet $work/$who-$size-fresh" ;;
                extract-over) prep="true"; cmd="$exe extract $sheet $work/$who-$size-set" ;;
                rebuild-new) prep="rm -f $work/$who-$size-fresh.bmp"; cmd="$exe rebuild $work/$who-$size-fresh.bmp $work/$who-$size-set" ;;
                rebuild-over) prep="true"; cmd="$exe rebuild $work/$who-$size.bmp $work/$who-$size-set" ;;
            esac
            eval "$prep"
            /usr/bin/time -f "%M" -o "$out/rss.tmp" $cmd 2>/dev/null
            echo "$size-$job $who $(cat "$out/rss.tmp")" >>"$out/rss.txt"
            declare "prep_$who=$prep" "cmd_$who=$cmd"
        done
        for ((round = 1; round <= rounds; round++)); do
            hyperfine -N --style none --runs "$runs" \
                --prepare "bash -c '$prep_old && sync'" --prepare "bash -c '$prep_new && sync'" \
                --export-json "$out/json/$size-$job.$round.json" \
                -n old "$cmd_old" -n new "$cmd_new" >/dev/null 2>&1
        done
    done
done
python3 - "$out" "$1" "$2" <<'PY'
import glob, json, statistics, sys
out, old, new = sys.argv[1:]
rss = {}
for line in open(f"{out}/rss.txt"):
    job, who, kb = line.split()
    rss[(job, who)] = int(kb) / 1024
print(f"| job | {old} ms | {new} ms | new / old | {old} MiB | {new} MiB |")
print("|---|---:|---:|---:|---:|---:|")
jobs = sorted({p.split("/")[-1].rsplit(".", 2)[0] for p in glob.glob(f"{out}/json/*.json")},
              key=lambda j: (j.startswith("large"), j))
for job in jobs:
    times = {"old": [], "new": []}
    for path in glob.glob(f"{out}/json/{job}.*.json"):
        for result in json.load(open(path))["results"]:
            times[result["command"]] += result["times"]
    o, n = (statistics.median(times[w]) * 1000 for w in ("old", "new"))
    print(f"| {job} | {o:.1f} | {n:.1f} | {n / o:.2f} | {rss[(job, 'old')]:.1f} | {rss[(job, 'new')]:.1f} |")
PY
cut -d " " -f 1-3 /proc/loadavg | sed 's/^/load average at the end: /'
