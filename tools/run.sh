#!/usr/bin/env bash
# Installs what is missing, builds Quorvane and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
installMissing "${buildPackages[@]}"
cmake --preset default -DQUORVANE_TESTS=OFF -DQUORVANE_BENCHMARKS=OFF >/dev/null
cmake --build --preset default -j"$(nproc)" --target quorvane quorvane-triangles
exec build/quorvane "$@"
