#!/usr/bin/env bash
# Installs what is missing, builds Quorvane and runs every test: the plain build, then the
# same tests under AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
installMissing "${buildPackages[@]}" "${testPackages[@]}"

jobs="$(nproc)"
for preset in default asan tsan; do
  echo "== $preset build"
  cmake --preset "$preset" -DQUORVANE_TESTS=ON >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j"$jobs"
done
