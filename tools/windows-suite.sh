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

. tools/wine-session.sh
start_wine_session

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
