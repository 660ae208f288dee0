#!/usr/bin/env bash
# The allocation-failure sweep: runs vemdra once for every allocation N it
# makes, with the Nth one failing (tools/fail_alloc.c, preloaded), for an
# extract over an earlier tile set, an extract into a new folder and a
# rebuild over an existing sheet. Every run must end with status 0 (the job
# done) or 1 and exactly "Error: Not enough memory.", never abort; and leave
# no temporary file, every file either as it was or completely new.
#
# Usage: alloc-sweep.sh [VEMDRA [MAKE_SAMPLE_SHEET]]   (default: the dev build)
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/dev/vemdra}")
make_sheet=$(realpath "${2:-build/dev/tools/make_sample_sheet}")
started=$(date +%s)

# Scratch space in memory where there is some: a run then costs no disk time.
base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
scratch=$(mktemp -d "$base/vemdra-sweep.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cc -O2 -shared -fPIC -o "$scratch/fail_alloc.so" tools/fail_alloc.c

# The inputs: a sheet, the tile set it gives, an earlier set and sheet that
# differ from them, and the checksums of every file either may hold.
cd "$scratch"
"$make_sheet" sheet.bmp >/dev/null
"$make_sheet" old-sheet.bmp 1100 1600 >/dev/null
"$exe" extract sheet.bmp new-set 2>/dev/null
"$exe" extract old-sheet.bmp old-set 2>/dev/null
"$exe" rebuild new-out.bmp new-set 2>/dev/null
(cd new-set && md5sum -- *) >new-set.sums
(cd old-set && md5sum -- *) >old-set.sums
md5sum new-out.bmp old-sheet.bmp | sed 's/ .*//' >sheet.sums

# sweep_one SCENARIO N: one run with the Nth allocation failing; prints a
# line for each fault found.
sweep_one() {
    local scenario=$1 n=$2 run="$scratch/run-$1-$2"
    mkdir "$run"
    case $scenario in
    # (hard links: a file replaced gets a new one, the earlier set stays)
    extract_over) cp -al "$scratch/old-set" "$run/Tiles"; args=(extract "$scratch/sheet.bmp" Tiles) ;;
    extract_new) args=(extract "$scratch/sheet.bmp" Tiles) ;;
    rebuild_over) ln "$scratch/old-sheet.bmp" "$run/out.bmp"; args=(rebuild out.bmp "$scratch/new-set") ;;
    esac
    local status=0
    (cd "$run" && VEMDRA_FAIL_ALLOC=$n LD_PRELOAD="$scratch/fail_alloc.so" \
        exec "$exe" "${args[@]}") 2>"$run/err" || status=$?
    local fault=""
    if [ "$status" -eq 1 ]; then
        [ "$(cat "$run/err")" = "Error: Not enough memory." ] || fault="status 1 with: $(head -c 200 "$run/err")"
    elif [ "$status" -ne 0 ]; then
        fault="status $status: $(head -c 200 "$run/err")"
    fi
    local left
    left=$(find "$run" -name '.vemdra*' | head -3)
    [ -z "$left" ] || fault="$fault; left behind: $left"
    # A run that did all of its job made every file new; one that stopped
    # left each either old or new.
    if [ "$status" -ne 0 ] && [ -d "$run/Tiles" ]; then
        local wrong
        wrong=$( (cd "$run/Tiles" && md5sum -- *) | grep -v -x -F -f "$scratch/new-set.sums" \
            | grep -v -x -F -f "$scratch/old-set.sums" | head -3 || true)
        [ -z "$wrong" ] || fault="$fault; files neither old nor new: $wrong"
    fi
    if [ "$status" -ne 0 ] && [ -f "$run/out.bmp" ]; then
        grep -q -x -F "$(md5sum <"$run/out.bmp" | sed 's/ .*//')" "$scratch/sheet.sums" \
            || fault="$fault; out.bmp is neither old nor new"
    fi
    [ -z "$fault" ] || echo "$scenario, allocation $n: $fault"
    rm -rf "$run"
}
export -f sweep_one
export exe scratch

total=0
for scenario in extract_over extract_new rebuild_over; do
    # How many allocations a run makes when none fails.
    mkdir "$scratch/count"
    case $scenario in
    extract_over) cp -r old-set count/Tiles; args=(extract "$scratch/sheet.bmp" Tiles) ;;
    extract_new) args=(extract "$scratch/sheet.bmp" Tiles) ;;
    rebuild_over) cp old-sheet.bmp count/out.bmp; args=(rebuild out.bmp "$scratch/new-set") ;;
    esac
    (cd count && VEMDRA_COUNT_ALLOC="$scratch/count.txt" LD_PRELOAD="$scratch/fail_alloc.so" \
        "$exe" "${args[@]}" 2>/dev/null)
    rm -rf count
    count=$(cat count.txt)
    total=$((total + count))
    seq 1 "$count" | xargs -P "$(nproc)" -I N bash -c 'sweep_one "$0" N' "$scenario" >>faults.txt
    echo "$scenario: $count allocations, each failed once"
done
faults=$(wc -l <faults.txt)
echo "alloc-sweep: $total runs, $faults faults, $(($(date +%s) - started)) s"
if [ "$faults" -ne 0 ]; then
    head -20 faults.txt
    exit 1
fi
