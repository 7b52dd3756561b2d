#!/usr/bin/env bash
# Installs what is missing, builds Quorvane and runs every test: the plain build, then the
# same tests under AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer;
# then a short run of the fuzz targets (tools/fuzz.sh), the Windows build
# (tools/build-windows.sh) with its tests under Wine, and last the packages (tools/package.sh):
# the Debian one checked, installed and removed on this machine, the Windows installer under
# Wine with the Windows tests.
# The tests on a desktop start and stop their own X servers and window managers; those of the
# program itself run in every build, so that each sanitizer watches it on a real desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh
installMissing "${buildPackages[@]}" "${testPackages[@]}" "${desktopPackages[@]}" \
  "${kwinPackages[@]}" "${gnomePackages[@]}" "${windowsPackages[@]}" "${packagePackages[@]}"

for preset in default asan tsan; do
  presetStarted=$SECONDS
  echo "== $preset build"
  buildPreset "$preset"
  echo "== $preset tests"
  ctest --preset "$preset" -j"$(nproc)"
  echo "$preset build and tests: $((SECONDS - presetStarted)) s"
done

# The fuzz targets (clang, libFuzzer): a short run of each on a copy of its seeds, from a fixed
# random seed, so that it tries the same inputs every time.
echo "== fuzz targets"
fuzzStarted=$SECONDS
bash tools/fuzz.sh --repeatable
echo "Fuzz build and runs: $((SECONDS - fuzzStarted)) s"

# The Windows build, cross-compiled, and its tests under Wine on a virtual X screen.
echo "== windows build and tests under Wine"
windowsStarted=$SECONDS
bash tools/build-windows.sh --test
echo "Windows build and tests: $((SECONDS - windowsStarted)) s"

echo "== packages"
packagesStarted=$SECONDS
bash tools/package.sh
bash tests/package/deb.sh dist/quorvane_*_amd64.deb build/quorvane-launch-action
# The program's own build, which tools/package.sh made as tools/run.sh makes it.
bash tests/package/program_build.sh build-program
echo "Packages: $((SECONDS - packagesStarted)) s"
