# The start that every Wayland compositor on a virtual screen shares (kwin.sh's, gnome.sh's):
# its folders, its launch, and the wait until it serves. Part of tools/lib.sh, which sources it.
# shellcheck shell=bash

# The process of the compositor that LAUNCH started, and the file it writes what it says to
# (named apart from the callers' own variables, measure-program.sh's compositorPid among them).
launchedCompositorPid=""
launchedCompositorLog=""

# Makes LOG_FOLDER, DATA_FOLDER and the compositor's session folder, /tmp/quorvane-NAME.XXXXXX,
# which NAMESession holds and STOP removes when the script ends; exports private XDG folders in
# the session folder, XDG_DATA_HOME being DATA_FOLDER. Then LAUNCH LOG_FOLDER WIDTHxHEIGHT
# [ARGUMENT...] starts what the compositor needs and the compositor itself, setting
# launchedCompositorPid and launchedCompositorLog, and the start returns once SERVES succeeds.
# Says FAILURE, with the end of launchedCompositorLog, and fails if the compositor ends first or
# does not serve within 60 s.
# Usage: NAME STOP LAUNCH SERVES FAILURE LOG_FOLDER DATA_FOLDER [WIDTHxHEIGHT [ARGUMENT...]]
startCompositor() {
  local name="$1" stop="$2" launch="$3" serves="$4" failure="$5" logs="$6" data="$7"
  local size="${8:-1280x800}" session
  mkdir -p "$logs" "$data"
  session="$(mktemp -d "/tmp/quorvane-$name.XXXXXX")"
  printf -v "${name}Session" '%s' "$session"
  atExit "$stop"
  # Before anything of the session starts: a session bus passes its environment on to the
  # services it starts.
  export XDG_RUNTIME_DIR="$session/runtime" XDG_DATA_HOME="$data"
  export XDG_CONFIG_HOME="$session/config" XDG_CACHE_HOME="$session/cache"
  mkdir -m 0700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  launchedCompositorPid=""
  # Called plainly, as the script's options (errexit) hold inside; should a launch fail without
  # them, the wait below fails on the process it never started.
  "$launch" "$logs" "$size" "${@:9}"
  awaitStart "$launchedCompositorPid" 60 "$launchedCompositorLog" "$failure" "$serves"
}
