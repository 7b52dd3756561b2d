#!/usr/bin/env bash
# Cross-builds quorvane.exe and its tests for 64-bit Windows into build-windows/:
#
#   bash tools/build-windows.sh            # installs what is missing, builds
#   bash tools/build-windows.sh --test     # the same, then runs the tests under Wine
#
# The static OpenCV it links is built once by tools/build-opencv-mingw.sh and kept. The tests
# run in a Wine prefix made for the run, on a virtual X screen; both go when the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh

runTests=false
case "${1:-}" in
  --test) runTests=true ;;
  "") ;;
  *)
    echo "usage: bash tools/build-windows.sh [--test]" >&2
    exit 2
    ;;
esac

started=$SECONDS
installMissing "${windowsPackages[@]}"
bash tools/build-opencv-mingw.sh
opencvDone=$SECONDS
echo "== windows build"
buildPreset windows
echo "Windows build: $((SECONDS - started)) s (OpenCV $((opencvDone - started)) s," \
  "Quorvane $((SECONDS - opencvDone)) s)"
$runTests || exit 0

echo "== windows tests under Wine"
testsStarted=$SECONDS
# An X server with no window manager, and a fresh Wine prefix on it; when the script ends,
# every Wine process of the prefix ends, the prefix goes, and then the server.
# -br: a black desktop, which a white overlay that failed to be see-through would hide.
startXServer build-windows 1024x768x24 -br
makeWinePrefix
tools/wine-run.sh wineboot --init >/dev/null 2>&1
status=0
ctest --preset windows -j"$(nproc)" || status=$?
echo "Wine tests: $((SECONDS - testsStarted)) s"
exit $status
