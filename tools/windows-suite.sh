#!/bin/sh
# CI job for the Windows build: cross-compiles vemdra.exe with the `mingw`
# preset (build/mingw) and runs the Windows suite (tests/windows) under wine,
# headless, in a throw-away wine prefix that is removed at the end.
#
# Needs the packages cmake, ninja-build, g++-mingw-w64-x86-64, wine64, wine
# (wine without its recommends), python3, and the Linux build of the `dev`
# preset (build/dev/vemdra), which the suite compares with.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)

if [ ! -x build/dev/vemdra ]; then
    echo "windows-suite.sh: build/dev/vemdra is missing; run the dev preset first" >&2
    exit 1
fi

scratch=$(mktemp -d)
export WINEPREFIX="$scratch/wine" # private prefix (about 700 MB)
export TMPDIR="$scratch"          # wine's server socket folder goes here too
export LC_ALL=C.UTF-8             # wine garbles non-ASCII names under LC_ALL=C
unset DISPLAY WAYLAND_DISPLAY     # headless: a message box returns at once

cleanup() {
    wineserver -k 2>/dev/null || true
    timeout 30 wineserver -w 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Wine is prepared while the compiler runs:
#  1. the prefix is created (quietly, not inside the first test);
#  2. that first server is let go ("wineserver -p" fails while one runs);
#  3. one persistent server serves the whole suite: a run then takes about
#     0.15 s instead of 1-3 s;
#  4. wine's background processes start now with their output on /dev/null;
#     started inside a test they would hold ctest's output pipe open, and
#     that test would wait for its timeout.
(
    timeout 180 tools/wine-run.sh cmd /c exit 0
    timeout 60 wineserver -w
    wineserver -p
    timeout 60 tools/wine-run.sh cmd /c exit 0
) </dev/null >"$scratch/wine-setup.log" 2>&1 &
wine_setup=$!

cmake --preset mingw
cmake --build --preset mingw
built=$(date +%s)

if ! wait "$wine_setup"; then
    echo "windows-suite.sh: wine could not be prepared:" >&2
    cat "$scratch/wine-setup.log" >&2
    exit 1
fi
ctest --preset mingw

exe=build/mingw/vemdra.exe
echo "vemdra.exe: $(wc -c <"$exe") bytes; imports:" \
    "$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')"
echo "Windows job: $((built - started)) s to build, $(($(date +%s) - built)) s to test"
