#!/bin/sh
# Formats the project's own C and C++ files with the repository's
# .clang-format (the vendored code in third_party/ keeps its own style).
# `sh tools/format.sh --check` only lists what differs, and fails if any.
set -eu
cd "$(dirname "$0")/.."
files=$(find src tests fuzz tools bench \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h' \) | sort)
if [ "${1:-}" = "--check" ]; then
    clang-format --dry-run -Werror $files
else
    clang-format -i $files
fi
