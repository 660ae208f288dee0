#!/bin/sh
# Makes the release packages into build/packages/ (emptied first):
#   vemdra-<version>-windows-x64.zip    vemdra.exe, README.txt, LICENSE.txt,
#                                       THIRD-PARTY-NOTICES.txt
#   vemdra-<version>-linux-x64.tar.gz   README, bin/vemdra, the man page, the
#                                       licence and the notices
#   vemdra_<version>_amd64.deb          the Debian package
#   SHA256SUMS                          their checksums, for sha256sum -c
#   winget/Vemdra.Vemdra*.yaml          the zip's manifests for winget and
#   vemdra.json                         Scoop (packaging/manifests.cmake)
# <version> is the one the build names itself by: 0.4.0 for a release,
# 0.4.0-dev+<commit> between releases (the .deb: 0.4.0~dev+<commit>; see
# cmake/version.cmake). The Windows build needs mingw-w64 (apt-get install
# g++-mingw-w64-x86-64), the .deb dpkg-dev. Builds the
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
