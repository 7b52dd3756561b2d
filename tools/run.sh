#!/usr/bin/env bash
# Installs what is missing, builds Quorvane (preset program, into build-program/) and runs it
# on the X display in DISPLAY.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh
installMissing "${buildPackages[@]}"
buildProgram
if [ -z "${DISPLAY:-}" ]; then
  echo "Built build-program/quorvane, but there is no X display to run it on (DISPLAY is not set)."
  echo "To see it at work on a virtual screen: bash tools/demo.sh"
  exit 1
fi
exec "$quorvaneProgram" "$@"
