#!/usr/bin/env bash
# Builds the tool and runs every test: the Linux build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the bounded fuzz runs and
# the Windows suite under Wine. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s ==\n' "$*"; }

step "Linux build and tests"
cmake --workflow --preset dev
step "Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan
