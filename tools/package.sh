#!/usr/bin/env bash
# Makes Quorvane's two packages into dist/, both with the version CMakeLists.txt sets:
#
#   bash tools/package.sh
#
#   dist/quorvane_VERSION_amd64.deb   for Debian: CPack, from the program's build (build-program/)
#   dist/quorvane-VERSION-setup.exe   for Windows: makensis, from the Windows build (build-windows/)
#
# tests/package/deb.sh checks the first; the Windows test run (tools/build-windows.sh --test)
# installs and uninstalls the second under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh
installMissing "${buildPackages[@]}" "${packagePackages[@]}"

echo "== Debian package"
buildProgram >/dev/null
rm -rf build-program/packages dist
mkdir -p dist
(cd build-program && cpack -G DEB -B "$PWD/packages" >/dev/null)
cp build-program/packages/quorvane_*_amd64.deb dist/

echo "== Windows installer"
bash tools/build-windows.sh >/dev/null
cp build-windows/quorvane-*-setup.exe dist/
ls -l dist
