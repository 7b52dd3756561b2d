#!/usr/bin/env bash
# Runs a GNOME Shell session for one test (tools/lib.sh's startGnomeShell) until its standard
# input closes or it gets SIGTERM, then stops it all. Once the shell serves, writes
# FOLDER/environment: the session's variables, one NAME=value a line, and the shell's process
# id as QUORVANE_GNOME_SHELL_PID. What the daemons say goes to FOLDER/logs/, the data folder
# is FOLDER/data. Each EXTENSION is the folder of one more extension to run, named after its
# uuid.
# Usage: gnome_session.sh FOLDER WIDTHxHEIGHT [EXTENSION...]
set -euo pipefail
folder="$1"
size="$2"
shift 2
# shellcheck source-path=SCRIPTDIR/../../tools source=SCRIPTDIR/../../tools/lib.sh
source "$(dirname "$0")/../../tools/lib.sh"
QUORVANE_GNOME_EXTENSIONS="$(IFS=:; echo "$*")"
export QUORVANE_GNOME_EXTENSIONS
# The exit handlers stop the session however the script ends.
trap 'exit 0' TERM INT HUP

startGnomeShell "$folder/logs" "$folder/data" "$size"
{
  for name in WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME \
    XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS XDG_CURRENT_DESKTOP \
    XDG_SESSION_TYPE; do
    echo "$name=${!name}"
  done
  echo "QUORVANE_GNOME_SHELL_PID=$gnomeShellPid"
} >"$folder/environment.new"
mv "$folder/environment.new" "$folder/environment"

# Until the test closes its end of standard input, as it does when it ends, however it ends.
read -r _ || true
