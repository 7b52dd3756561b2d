#!/usr/bin/env bash
# Runs a KWin session for one test (tools/lib.sh's startKwin) until its standard input closes or
# it gets SIGTERM, then stops it all. Once KWin serves, writes FOLDER/environment: the session's
# variables, one NAME=value a line, and KWin's process id as QUORVANE_KWIN_PID. What KWin says
# goes to FOLDER/logs/kwin.log; the data folder, where KWin finds desktop entries as it starts
# (FOLDER/data/applications), is FOLDER/data. Animations are off, so that a window appears and
# goes at once. Each KWIN_ARGUMENT goes to kwin_wayland (--output-count N, --scale N); KWin's
# own variables (KWIN_SCREENSHOT_NO_PERMISSION_CHECKS, KWIN_WAYLAND_NO_PERMISSION_CHECKS) come
# with this script's environment.
# Usage: kwin_compositor.sh FOLDER WIDTHxHEIGHT [KWIN_ARGUMENT...]
set -euo pipefail
folder="$1"
size="$2"
shift 2
# shellcheck source-path=SCRIPTDIR/../../tools source=SCRIPTDIR/../../tools/lib.sh
source "$(dirname "$0")/../../tools/lib.sh"
# The exit handlers stop the session however the script ends.
trap 'exit 0' TERM INT HUP

# Beneath the session's own settings, as a system's defaults are.
mkdir -p "$folder/defaults"
printf '[KDE]\nAnimationDurationFactor=0\n' >"$folder/defaults/kdeglobals"
export XDG_CONFIG_DIRS="$folder/defaults:${XDG_CONFIG_DIRS:-/etc/xdg}"

startKwin "$folder/logs" "$folder/data" "$size" "$@"
{
  for name in WAYLAND_DISPLAY DISPLAY XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME \
    XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS; do
    echo "$name=${!name}"
  done
  echo "QUORVANE_KWIN_PID=$kwinPid"
} >"$folder/environment.new"
mv "$folder/environment.new" "$folder/environment"

# Until the test closes its end of standard input, as it does when it ends, however it ends.
read -r _ || true
