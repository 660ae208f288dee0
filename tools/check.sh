#!/usr/bin/env bash
# Builds the tool and runs every test: the Linux build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the bounded fuzz runs, the
# Windows suite under Wine and the release packages, unpacked and run as a
# player would. Stops at the first failure.
#
# The fuzz runs need clang with libFuzzer, the Windows suite mingw-w64 and
# Wine, the package test those and unzip, man, groff, dpkg-dev, lintian and
# git, and root to install the .deb (`bash .ci/run` installs them). Where they
# are missing the step says so and is skipped, except under CI (CI=true),
# where that is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s ==\n' "$*"; }

missing() {  # missing STEP TOOL...: true (and a note) when a tool is absent
    local what=$1
    shift
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            if [ "${CI:-}" = true ]; then
                echo "$what needs $tool, which is not installed" >&2
                exit 1
            fi
            echo "skipped: $what needs $tool (bash .ci/run installs it)"
            return 0
        fi
    done
    return 1
}

step "Linux build and tests"
cmake --workflow --preset dev
step "Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan
step "Fuzzing the bitmap reader, the rebuild and the PNG decoder, 60 s each"
if ! missing "fuzzing" clang++; then
    bash tools/fuzz.sh 60
fi
step "Windows build and suite under Wine"
if ! missing "the Windows suite" x86_64-w64-mingw32-g++-posix wine; then
    sh tools/windows-suite.sh
fi
step "Release packages, unpacked and run as a player would"
if ! missing "the package test" x86_64-w64-mingw32-g++-posix wine unzip man groff \
        dpkg-shlibdeps lintian git python3; then
    bash tests/package/check.sh
fi
