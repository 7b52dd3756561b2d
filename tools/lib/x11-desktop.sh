# A virtual X desktop: Xvfb, and openbox on it, and the browser shown on it.
# Part of tools/lib.sh, which sources it; the programs on it are desktop.sh's.
# shellcheck shell=bash

desktopStopsAtExit=false

# Starts Xvfb with one screen of SCREEN (WIDTHxHEIGHTxDEPTH) on the first free display number
# and exports DISPLAY; what it says goes to LOG_FOLDER/xvfb.log. It stops when the script ends,
# with all else started on it, unless stopDesktop stopped it before.
startXServer() {  # LOG_FOLDER SCREEN [XVFB_ARGUMENT...]
  local logs="$1" screen="$2"
  shift 2
  mkdir -p "$logs"
  # Xvfb writes the display number it took to this pipe once it accepts connections.
  local numberPipe number=""
  exec {numberPipe}<> <(:)
  Xvfb -displayfd "$numberPipe" -screen 0 "$screen" -nolisten tcp "$@" 2>"$logs/xvfb.log" &
  startedPid=$!
  desktopPids+=("$startedPid")
  $desktopStopsAtExit || atExit stopDesktop
  desktopStopsAtExit=true
  read -r -t 20 -u "$numberPipe" number || true
  exec {numberPipe}<&-
  if [ -z "$number" ]; then
    echo "Xvfb did not start:" >&2
    tail -n 20 "$logs/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$number"
}

# Starts openbox on DISPLAY, what it says going to LOG_FOLDER/openbox.log, and returns once it
# manages the screen: once the root window names its check window.
startWindowManager() {  # LOG_FOLDER
  local logs="$1"
  openbox >"$logs/openbox.log" 2>&1 &
  startedPid=$!
  desktopPids+=("$startedPid")
  awaitStart "$startedPid" 30 "$logs/openbox.log" "openbox did not start on $DISPLAY" \
    windowManagerRuns
}
windowManagerRuns() {
  [[ "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" == *"window id"* ]]
}

startDesktop() {  # LOG_FOLDER SCREEN [XVFB_ARGUMENT...]
  startXServer "$@"
  startWindowManager "$1"
}

# Debian's Chromium showing PAGE alone, from the top left corner, WIDTH,HEIGHT pixels large,
# with a profile of its own in PROFILE_FOLDER and nothing fetched from the network.
browserApp() {  # PROFILE_FOLDER WIDTH,HEIGHT PAGE
  chromium --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$1" --window-position=0,0 \
    --window-size="$2" --app="file://$3"
}
