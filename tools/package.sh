#!/bin/sh
# Makes the release packages, both into build/packages/ (emptied first):
#   vemdra-<version>-windows-x64.zip    vemdra.exe, README.txt, LICENSE.txt
#   vemdra-<version>-linux-x64.tar.gz   bin/vemdra, the man page, the licence
# each with a .sha256 file beside it. The Windows build needs mingw-w64
# (apt-get install g++-mingw-w64-x86-64); the version is the one in
# CMakeLists.txt. Builds the release and mingw presets as far as needed.
set -eu
cd "$(dirname "$0")/.."
rm -rf build/packages
cmake --workflow --preset package-linux
cmake --workflow --preset package-windows
rm -rf build/packages/_CPack_Packages  # CPack's staging folders
echo
echo "Packages in build/packages:"
ls -l build/packages
