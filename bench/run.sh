#!/usr/bin/env bash
# The speed benchmark: `bash bench/run.sh` from anywhere (about 4 minutes).
#
# Builds vemdra in Release (build/bench), compiles the floor programs of
# bench/ (floor_extract.c and floor_rebuild.c: the raw file work of each job,
# see floor.h) twice, plain and with huge pages, draws the 1000 x 1500
# sample sheet and an 8000 x 6000 sheet, and times as whole processes, with
# hyperfine, each job:
#   extract into a new folder      (the folder is removed before every run)
#   extract over an existing folder
#   rebuild into a new sheet       (the sheet is removed before every run)
#   rebuild over an existing sheet
# as five commands: vemdra with eatmydata's library preloaded (its flushes to
# the disk made no-ops, as the floor programs have none), the huge-page
# floor, the plain floor, vemdra as a player runs it (flushing every file)
# and the huge-page floor with eatmydata preloaded (the wrapper's own cost).
# Every run starts after a sync, so that no run pays for writing out the
# files of the one before it.
# It also takes each command's peak memory (GNU time's maximum resident set
# size; the budget is the plain floor program's peak plus 10 MiB, and the
# limit of every job the sheet's pixels plus 16 MiB, also for a rebuild from
# a 20000 x 35000 PNG bottom margin, bench/make_zero_png.py, and for one over
# the sheet saved as an interlaced PNG, bench/make_interlaced_png.py) and checks
# that vemdra and both kinds of floor program write the same bytes.
# The markdown table goes to the standard output and to bench/out/results.md.
#
# Needs: cmake, ninja, a C++20 compiler, cc, python3, hyperfine, GNU time
#   and eatmydata (Debian: apt-get install -y hyperfine time eatmydata).
# Knobs: BENCH_ROUNDS (default 3) rounds of BENCH_RUNS_SMALL / BENCH_RUNS_LARGE
#   timed runs of each command (default 10 / 6) after warm-up runs (2 / 0),
#   BENCH_KEEP=1 keeps the work files under bench/out/ (about 1.5 GB).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
out="$root/bench/out"
rounds="${BENCH_ROUNDS:-3}"
runs_small="${BENCH_RUNS_SMALL:-10}"
runs_large="${BENCH_RUNS_LARGE:-6}"

need() {
    command -v "$1" >/dev/null || { echo "bench: $1 is missing ($2)" >&2; exit 1; }
}
need hyperfine "apt-get install -y hyperfine"
need python3 "needed for the table"
[[ -x /usr/bin/time ]] || { echo "bench: GNU time is missing (apt-get install -y time)" >&2; exit 1; }
need cc "a C compiler, for the floor programs"
# The library itself, preloaded with env: the eatmydata command is a shell
# script, whose start would be timed too.
library=$(ls /usr/lib/*/libeatmydata.so* /usr/lib/libeatmydata.so* 2>/dev/null | head -n 1 || true)
[[ -n "$library" ]] || { echo "bench: libeatmydata is missing (apt-get install -y eatmydata)" >&2; exit 1; }
wrapper="env LD_PRELOAD=$library"

build_programs() {
    echo "== building vemdra (Release) and the floor programs" >&2
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" -j2 --target vemdra make_sample_sheet >/dev/null
    mkdir -p "$out/bin"
    local job
    for job in extract rebuild; do
        cc -O2 -o "$out/bin/plain_$job" "$root/bench/floor_$job.c"
        cc -O2 -DHUGE_PAGES -o "$out/bin/huge_$job" "$root/bench/floor_$job.c"
    done
}

# check_same NAME A B: says whether two files or folders hold the same bytes.
check_same() {
    if diff -r -q "$2" "$3" >/dev/null; then
        echo "$1 same" >>"$out/checks.txt"
    else
        echo "$1 DIFFERENT" >>"$out/checks.txt"
        echo "bench: warning: vemdra and the floor program wrote different bytes ($1)" >&2
    fi
}

# peak_rss NAME PREPARE... -- COMMAND...: runs PREPARE, then COMMAND under GNU
# time, and records its maximum resident set size in KB.
peak_rss() {
    local name="$1"; shift
    local prepare=()
    while [[ "$1" != "--" ]]; do prepare+=("$1"); shift; done
    shift
    "${prepare[@]}"
    /usr/bin/time -f "%M" -o "$out/rss.tmp" "$@" 2>/dev/null
    echo "$name $(cat "$out/rss.tmp")" >>"$out/rss.txt"
}

# time_job CASE RUNS WARMUP PREP_TOOL PREP_FLOOR TOOL_ARGS FLOOR_ARGS
# (empty PREP_* = nothing to prepare): the five commands of a job.
# hyperfine times all runs of one command before the next one's, so on a
# machine whose load changes the runs are split into rounds that take turns;
# report.py pools the rounds.
time_job() {
    local round
    local prep_tool="bash -c '${4:+$4 && }sync'" prep_floor="bash -c '${5:+$5 && }sync'"
    local commands=(
        -n vemdra "$wrapper $build/vemdra $6"
        -n floor "$out/bin/huge_$7"
        -n plain-floor "$out/bin/plain_$7"
        -n vemdra-flushing "$build/vemdra $6"
        -n floor-wrapped "$wrapper $out/bin/huge_$7"
    )
    local prepares=(--prepare "$prep_tool" --prepare "$prep_floor" --prepare "$prep_floor"
                    --prepare "$prep_tool" --prepare "$prep_floor")
    for ((round = 1; round <= rounds; round++)); do
        hyperfine -N --style basic --warmup "$3" --runs "$2" "${prepares[@]}" \
            --export-json "$out/json/$1.$round.json" "${commands[@]}" \
            >>"$out/log/$1.txt" 2>&1
    done
}

# bench_size LABEL SHEET RUNS WARMUP
bench_size() {
    local label="$1" sheet="$2" runs="$3" warm="$4"
    local w="$out/$label"
    local vemdra="$wrapper $build/vemdra"
    local fe="$out/bin/huge_extract" fr="$out/bin/huge_rebuild"
    local kind
    rm -rf "$w" && mkdir -p "$w"
    echo "== $label sheet: checking outputs, peak memory" >&2

    # The tiles that the rebuilds read, and the checks that vemdra and each
    # kind of floor program write the same bytes.
    $vemdra extract "$sheet" "$w/tiles" 2>/dev/null
    $vemdra rebuild "$w/check_tool.bmp" "$w/tiles" 2>/dev/null
    for kind in plain huge; do
        mkdir "$w/floor_check" && "$out/bin/${kind}_extract" "$sheet" "$w/floor_check"
        check_same "$label-extract-$kind" "$w/tiles" "$w/floor_check"
        "$out/bin/${kind}_rebuild" "$w/check_floor.bmp" "$w/tiles"
        check_same "$label-rebuild-$kind" "$w/check_tool.bmp" "$w/check_floor.bmp"
        rm -rf "$w/floor_check" "$w/check_floor.bmp"
    done
    rm -f "$w/check_tool.bmp"

    # Peak memory of vemdra, of the floor program timed and of the plain
    # floor program (the memory budget is the plain floor's peak + 10 MiB).
    local pe="$out/bin/plain_extract" pr="$out/bin/plain_rebuild"
    peak_rss "$label-extract-new-vemdra" rm -rf "$w/tn" -- $vemdra extract "$sheet" "$w/tn"
    peak_rss "$label-extract-new-floor" rm -rf "$w/fn" -- "$fe" "$sheet" "$w/fn"
    peak_rss "$label-extract-new-plain" rm -rf "$w/fn" -- "$pe" "$sheet" "$w/fn"
    peak_rss "$label-extract-old-vemdra" true -- $vemdra extract "$sheet" "$w/tn"
    peak_rss "$label-extract-old-floor" true -- "$fe" "$sheet" "$w/fn"
    peak_rss "$label-extract-old-plain" true -- "$pe" "$sheet" "$w/fn"
    peak_rss "$label-rebuild-new-vemdra" rm -f "$w/tn.bmp" -- $vemdra rebuild "$w/tn.bmp" "$w/tiles"
    peak_rss "$label-rebuild-new-floor" rm -f "$w/fn.bmp" -- "$fr" "$w/fn.bmp" "$w/tiles"
    peak_rss "$label-rebuild-new-plain" rm -f "$w/fn.bmp" -- "$pr" "$w/fn.bmp" "$w/tiles"
    peak_rss "$label-rebuild-old-vemdra" true -- $vemdra rebuild "$w/tn.bmp" "$w/tiles"
    peak_rss "$label-rebuild-old-floor" true -- "$fr" "$w/fn.bmp" "$w/tiles"
    peak_rss "$label-rebuild-old-plain" true -- "$pr" "$w/fn.bmp" "$w/tiles"

    echo "== $label sheet: timing ($rounds rounds of $runs runs of each)" >&2
    time_job "$label-extract-new" "$runs" "$warm" "rm -rf $w/tn" "rm -rf $w/fn" \
        "extract $sheet $w/tn" "extract $sheet $w/fn"
    time_job "$label-extract-old" "$runs" "$warm" "" "" \
        "extract $sheet $w/tn" "extract $sheet $w/fn"
    time_job "$label-rebuild-new" "$runs" "$warm" "rm -f $w/tn.bmp" "rm -f $w/fn.bmp" \
        "rebuild $w/tn.bmp $w/tiles" "rebuild $w/fn.bmp $w/tiles"
    time_job "$label-rebuild-old" "$runs" "$warm" "" "" \
        "rebuild $w/tn.bmp $w/tiles" "rebuild $w/fn.bmp $w/tiles"
}

case "$root" in *[[:space:]\'\"]*)
    echo "bench: the project path must not contain spaces or quotes: $root" >&2; exit 1 ;;
esac
started=$SECONDS
rm -rf "$out" && mkdir -p "$out/json" "$out/log"
build_programs
cut -d " " -f 1 /proc/loadavg >"$out/load.txt"
echo "== drawing the sheets" >&2
"$build/tools/make_sample_sheet" "$out/small.bmp" 1000 1500
"$build/tools/make_sample_sheet" "$out/large.bmp" 8000 6000
# The large sheet needs no warm-up runs: the checks and the memory runs
# before its timing have already put its files in the page cache.
bench_size small "$out/small.bmp" "$runs_small" 2
bench_size large "$out/large.bmp" "$runs_large" 0
# A bottom margin saved as a PNG of 20000 x 35000 16-bit zeros (4 MB of
# file, 4.2 GB of rows unpacked) of which the sheet shows 874 columns: the
# memory of its rebuild (874 x 36461, 91 MiB of pixels).
echo "== the 20000 x 35000 PNG margin: peak memory" >&2
mkdir -p "$out/png_margin/Tiles"
python3 "$root/bench/make_zero_png.py" 20000 35000 "$out/png_margin/Tiles/Bottom.png"
# Its status is 1: the margin is wider than the sheet (GNU time gives the
# peak of the program under the shell that ignores that).
peak_rss png-margin-vemdra rm -f "$out/png_margin/out.bmp" -- bash -c \
    "$wrapper $build/vemdra rebuild $out/png_margin/out.bmp $out/png_margin/Tiles 2>/dev/null; true"
# The large sheet rebuilt, then saved again as an interlaced PNG (its rows
# complete only after the last pass) newer than every tile, so that a
# rebuild over it compares all of it: the memory of that rebuild.
echo "== the large sheet saved as an interlaced PNG: peak memory" >&2
mkdir -p "$out/interlaced"
$wrapper "$build/vemdra" extract "$out/large.bmp" "$out/interlaced/Tiles" 2>/dev/null
$wrapper "$build/vemdra" rebuild "$out/interlaced/sheet.bmp" "$out/interlaced/Tiles" 2>/dev/null
python3 "$root/bench/make_interlaced_png.py" "$out/interlaced/sheet.bmp" "$out/interlaced/sheet.png"
touch -d "+1 minute" "$out/interlaced/sheet.png"
peak_rss interlaced-vemdra true -- $wrapper "$build/vemdra" rebuild \
    "$out/interlaced/sheet.png" "$out/interlaced/Tiles"
cut -d " " -f 1 /proc/loadavg >>"$out/load.txt"
python3 "$root/bench/report.py" "$out" >"$out/results.md"
cat "$out/results.md"
echo "(benchmark took $((SECONDS - started)) s; hyperfine's output is in bench/out/log/)" >&2
if [[ "${BENCH_KEEP:-0}" != 1 ]]; then
    rm -rf "$out/small" "$out/large" "$out/small.bmp" "$out/large.bmp" "$out/png_margin" \
        "$out/interlaced"
fi
