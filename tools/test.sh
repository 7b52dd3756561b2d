#!/usr/bin/env bash
# Installs what is missing, builds Quorvane and runs every test: the plain build, then the
# same tests under AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer.
# The tests on a desktop start and stop their own X servers and window managers.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
installMissing "${buildPackages[@]}" "${testPackages[@]}" "${desktopPackages[@]}"

jobs="$(nproc)"
for preset in default asan tsan; do
  echo "== $preset build"
  cmake --preset "$preset" -DQUORVANE_TESTS=ON >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "== $preset tests"
  # Under ThreadSanitizer the program runs several times slower than the desktop tests'
  # timings allow; its threads are covered there by the two-thread test instead.
  exclude=()
  [ "$preset" = tsan ] && exclude=(--label-exclude desktop)
  ctest --preset "$preset" -j"$jobs" "${exclude[@]}"
done
