#!/bin/sh
# Makes the release packages into build/packages/ (emptied first):
#   vemdra-<version>-windows-x64.zip    vemdra.exe, README.txt, LICENSE.txt,
#                                       THIRD-PARTY-NOTICES.txt
#   vemdra-<version>-linux-x64.tar.gz   README, bin/vemdra, the man page, the
#                                       licence and the notices
#   vemdra_<version>_amd64.deb          the Debian package
#   SHA256SUMS                          their checksums, for sha256sum -c
# The Windows build needs mingw-w64 (apt-get install g++-mingw-w64-x86-64),
# the .deb dpkg-dev; the version is the one in CMakeLists.txt. Builds the
# release and mingw presets as far as needed. Two runs on one commit, in any
# folders, give the same bytes (the packages are dated by the last commit).
set -eu
cd "$(dirname "$0")/.."
rm -rf build/packages
cmake --workflow --preset package-linux
cmake --workflow --preset package-windows
rm -rf build/packages/_CPack_Packages  # CPack's staging folders
(cd build/packages && sha256sum -- *.zip *.tar.gz *.deb >SHA256SUMS)
echo
echo "Packages in build/packages:"
ls -l build/packages
