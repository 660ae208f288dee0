#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset: Clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for a bounded time:
#
#   tools/fuzz.sh [SECONDS [TARGET...]]
#
# SECONDS per target (default 60); TARGET is read_bitmap, rebuild or read_png
# (default: all three).
#
# Each target starts from its regression corpus (fuzz/corpus/<target>), the
# generated seeds and the pictures of tests/data/bmpsuite (read_png: those of
# tests/data/pngsuite), and grows its own
# corpus in build/fuzz/corpus/<target> (kept between runs). Any finding (a
# crash, a sanitizer report, a failed check, a run over the time or memory
# limits) fails the script, and the input is saved in
# build/fuzz/findings/<target>/; copy it into fuzz/corpus/<target>/ so the
# ordinary test suite replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case $seconds in
    '' | *[!0-9]*) echo "usage: tools/fuzz.sh [SECONDS [TARGET...]]" >&2; exit 2 ;;
esac
shift $(($# > 0 ? 1 : 0))
targets=("${@:-read_bitmap}")
[ $# -gt 0 ] || targets=(read_bitmap rebuild read_png)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
bmpsuite=tests/data/bmpsuite
pngsuite=tests/data/pngsuite
"$build/fuzz/make_fuzz_seeds" "$build/seeds"
# The rebuild target writes a sheet per input: keep that in memory if we can,
# in a folder of this run that goes with it (a crashed target can't clean up).
scratch_parent=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_parent=/dev/shm; fi
TMPDIR=$(mktemp -d "$scratch_parent/vemdra-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

failed=()
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    mkdir -p "$corpus" "$findings"
    seeds=("fuzz/corpus/$target")
    if [ "$target" = read_png ]; then
        seeds+=("$pngsuite")
    else
        seeds+=("$build/seeds/$target")
        for folder in g q b; do
            if [ -d "$bmpsuite/$folder" ]; then seeds+=("$bmpsuite/$folder"); fi
        done
    fi
    printf '\n== fuzzing %s for %s s ==\n' "$target" "$seconds"
    # Limits: 10 s for one input, 256 MB for one allocation, 1 GB in all.
    # Inputs up to 64 KiB: the largest bmpsuite file, or a tile set with a
    # full tile and margins.
    if "$build/fuzz/${target}_fuzz" "$corpus" "${seeds[@]}" \
        -max_total_time="$seconds" -max_len=65536 -timeout=10 \
        -rss_limit_mb=1024 -malloc_limit_mb=256 \
        -dict="fuzz/$target.dict" -artifact_prefix="$findings/" \
        -print_final_stats=1; then
        :
    else
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    printf '\nFuzzing found faults in: %s\n' "${failed[*]}" >&2
    for target in "${failed[@]}"; do
        ls -l "$build/findings/$target" >&2
    done
    echo "Copy each input into fuzz/corpus/<target>/ and fix it." >&2
    exit 1
fi
printf '\nFuzzing found nothing.\n'
