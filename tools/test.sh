#!/usr/bin/env bash
# Installs what is missing, builds Quorvane and runs every test: the plain build, with its tests
# on GNOME Shell run again in Debian roots of later releases (tools/make-roots.sh), then the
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
  "${kwinPackages[@]}" "${gnomePackages[@]}" "${windowsPackages[@]}" "${packagePackages[@]}" \
  "${rootsPackages[@]}"

# The Debian roots of later releases (tools/make-roots.sh), made while the first build runs, or
# found made and kept from a run before.
rootsLog="$(mktemp)"
bash tools/make-roots.sh >"$rootsLog" 2>&1 &
rootsPid=$!
stopMakingRoots() {
  kill "$rootsPid" 2>/dev/null || true
  rm -f "$rootsLog"
}
atExit stopMakingRoots

for preset in default asan tsan; do
  presetStarted=$SECONDS
  echo "== $preset build"
  buildPreset "$preset"
  echo "== $preset tests"
  ctest --preset "$preset" -j"$(nproc)"
  echo "$preset build and tests: $((SECONDS - presetStarted)) s"
  [ "$preset" = default ] || continue

  # The tests on GNOME Shell again, on each later release's, in its root: the plain build's.
  echo "== the Debian roots of later releases"
  rootsStarted=$SECONDS
  if ! wait "$rootsPid"; then
    cat "$rootsLog" >&2
    exit 1
  fi
  cat "$rootsLog"
  echo "Roots made or found: $((SECONDS - rootsStarted)) s after the default tests"
  for suite in "${desktopRootSuites[@]}"; do
    suiteStarted=$SECONDS
    echo "== default tests on GNOME Shell in the $suite root"
    QUORVANE_DESKTOP_ROOT="$desktopRootsPrefix/$suite" ctest --preset default -L gnome
    echo "GNOME Shell tests in the $suite root: $((SECONDS - suiteStarted)) s"
  done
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
