#!/usr/bin/env bash
# Installs what is missing, builds Quorvane and runs it on the X display in DISPLAY.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
installMissing "${buildPackages[@]}"
cmake --preset default -DQUORVANE_TESTS=OFF -DQUORVANE_BENCHMARKS=OFF >/dev/null
cmake --build --preset default -j"$(nproc)" --target quorvane quorvane-triangles
if [ -z "${DISPLAY:-}" ]; then
  echo "Built build/quorvane, but there is no X display to run it on (DISPLAY is not set)."
  echo "To see it at work on a virtual screen: bash tools/demo.sh"
  exit 1
fi
exec build/quorvane "$@"
