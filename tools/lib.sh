# What the scripts under tools/ (and tests/windows/e2e.sh) share, sourced by each of them:
# the Debian packages each task needs and a function that installs the missing ones, the
# builds by preset, a virtual desktop (Xvfb, and openbox on it) to run programs on, a Wine
# prefix of their own, and the clean-up of all of these when the script ends.
# Defines variables and functions only; the script that sources it sets the shell's options.
# The package lists and paths are for the scripts that source it, hence SC2034.
# shellcheck shell=bash disable=SC2034

quorvaneRoot="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# --- Packages -------------------------------------------------------------------------------

# libwayland-dev (libwayland-client and wayland-scanner) and wayland-protocols (xdg-shell's
# description): the Wayland overlay.
buildPackages=(cmake make g++ pkg-config libopencv-dev
  libpng-dev libx11-dev libxext-dev libxcomposite-dev libxrandr-dev libxdamage-dev libxfixes-dev
  libsdl2-dev libwayland-dev wayland-protocols plasma-wayland-protocols libsystemd-dev
  libxxhash-dev)
# libsystemd-dev: sd-bus, through which the Wayland backend talks to KWin over the session bus;
# libxxhash-dev: the digests of the rows of a KWin capture; plasma-wayland-protocols: Plasma's
# output order, which names the primary screen (and, for the tests, KWin's fake input and output
# management).
# libxres-dev and gdb: the soak run counts what the X server and Quorvane itself hold;
# libglib2.0-dev: the package's checks launch a desktop entry's action as a desktop does;
# nodejs: the KWin script's test runs the script against stand-ins of KWin's workspace;
# dbus: dbus-run-session, a private session bus for the capture against a stand-in of KWin.
testPackages=(libgtest-dev libgmock-dev libbenchmark-dev libxres-dev gdb libglib2.0-dev
  nodejs dbus)
# A virtual X server, a window manager, a compositor and real programs, for the tests on a
# desktop and the demo; xprop (x11-utils) tells when the window manager has started.
desktopPackages=(xvfb xauth openbox picom imagemagick xdotool x11-apps x11-utils)
# Wayland compositors on virtual screens. KWin headless, with its Xwayland, a session bus of its
# own and Mesa's software OpenGL, for the tests on KWin (label kwin): a Wayland client
# (weston-terminal) and X11 ones (xmessage, in x11-utils; xterm, to redraw), gdbus
# (libglib2.0-bin) to call KWin and Quorvane from the shell, ImageMagick to judge captures.
# weston, headless: a compositor without the layer shell, whose session Quorvane serves only
# through X11.
kwinPackages=(kwin-wayland xwayland dbus libgl1-mesa-dri libegl-mesa0 weston x11-utils xterm
  libglib2.0-bin imagemagick)
# The fuzz targets: clang and its libFuzzer and sanitizer runtimes.
fuzzPackages=(clang libclang-rt-14-dev)
# Cross-building the static OpenCV for Windows from Debian's source packages.
opencvMingwPackages=(cmake make g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev xz-utils)
# Cross-building quorvane.exe and its tests, and running them under Wine on a virtual screen.
windowsPackages=("${opencvMingwPackages[@]}" googletest wine wine64 xvfb xauth imagemagick
  icoutils nsis)
# The Debian package: its dependencies read from the binary (dpkg-shlibdeps), its checks.
packagePackages=(dpkg-dev file lintian desktop-file-utils)

installMissing() {  # PACKAGE...
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# --- Builds ---------------------------------------------------------------------------------

# The program alone (preset program: no tests, no benchmarks), and where it lands.
programBuild="$quorvaneRoot/build-program"
quorvaneProgram="$programBuild/quorvane"

# Configures a preset of CMakePresets.json and builds it, or only the targets named; the
# configure step's report is dropped, the build's own output is the caller's to keep or drop.
buildPreset() {  # PRESET [TARGET...]
  local preset="$1"
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  (
    cd "$quorvaneRoot" || exit
    cmake --preset "$preset" >/dev/null &&
      cmake --build --preset "$preset" -j"$(nproc)" "${targets[@]}"
  )
}

buildProgram() { buildPreset program; }

# --- Clean-up when the script ends ----------------------------------------------------------

exitHandlers=()
# Runs FUNCTION when the script ends, however it ends; the last one registered runs first.
atExit() {  # FUNCTION
  exitHandlers+=("$1")
  trap runExitHandlers EXIT
}
runExitHandlers() {
  local i
  for ((i = ${#exitHandlers[@]} - 1; i >= 0; i--)); do
    "${exitHandlers[i]}" || true
  done
}

# --- A virtual desktop ----------------------------------------------------------------------

# What runs on the desktop, in the order it started; the X server first.
desktopPids=()
# The process that the last startXServer, startWindowManager or runOnDesktop started.
startedPid=""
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

# Waits until COMMAND succeeds; when the process PID ends first, or SECONDS pass, says
# MESSAGE with the end of LOG and fails.
awaitStart() {  # PID SECONDS LOG MESSAGE COMMAND...
  local pid="$1" deadline=$((SECONDS + $2)) log="$3" message="$4"
  shift 4
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "$message:" >&2
      tail -n 20 "$log" >&2
      return 1
    fi
    sleep 0.1
  done
}

startDesktop() {  # LOG_FOLDER SCREEN [XVFB_ARGUMENT...]
  startXServer "$@"
  startWindowManager "$1"
}

# Starts COMMAND on the desktop in the background, its output going to LOG; stopDesktop ends
# it before the window manager and the server. Sets startedPid.
runOnDesktop() {  # LOG COMMAND [ARGUMENT...]
  local log="$1"
  shift
  "$@" >"$log" 2>&1 &
  startedPid=$!
  desktopPids+=("$startedPid")
}

# Ends a child process with SIGTERM and returns its exit status; the desktop forgets it.
stopProcess() {  # PID
  local pid="$1" status=0 i
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || status=$?
  for i in "${!desktopPids[@]}"; do
    [ "${desktopPids[i]}" != "$pid" ] || unset 'desktopPids[i]'
  done
  desktopPids=("${desktopPids[@]}")
  return "$status"
}

# Debian's Chromium showing PAGE alone, from the top left corner, WIDTH,HEIGHT pixels large,
# with a profile of its own in PROFILE_FOLDER and nothing fetched from the network.
browserApp() {  # PROFILE_FOLDER WIDTH,HEIGHT PAGE
  chromium --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$1" --window-position=0,0 \
    --window-size="$2" --app="file://$3"
}

# Ends what runs on the desktop, the last started first, then the window manager and the
# server: no program sees its server go.
stopDesktop() {
  local pids=("${desktopPids[@]}") i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stopProcess "${pids[i]}" || true
  done
}

# --- KWin on a virtual screen ---------------------------------------------------------------

kwinSession=""
kwinPid=""
kwinBusPid=""

# Starts KWin as the Wayland compositor of a virtual screen of SIZE (default 1280x800), with
# Xwayland, on a
# session bus of its own, with private XDG folders; KWin's XDG_DATA_HOME is DATA_FOLDER, where
# it finds desktop entries (DATA_FOLDER/applications) as it starts. Exports
# XDG_RUNTIME_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, DBUS_SESSION_BUS_ADDRESS,
# WAYLAND_DISPLAY and DISPLAY (Xwayland's), and returns once KWin's scripting answers on the
# bus. What KWin says goes to LOG_FOLDER/kwin.log. It stops when the script ends, with the
# programs runOnDesktop started, unless stopKwin stopped it before.
startKwin() {  # LOG_FOLDER DATA_FOLDER [WIDTHxHEIGHT]
  local logs="$1" size="${3:-1280x800}"
  mkdir -p "$logs" "$2"
  kwinSession="$(mktemp -d /tmp/quorvane-kwin.XXXXXX)"
  atExit stopKwin
  export XDG_RUNTIME_DIR="$kwinSession/runtime" XDG_DATA_HOME="$2"
  export XDG_CONFIG_HOME="$kwinSession/config" XDG_CACHE_HOME="$kwinSession/cache"
  mkdir -m 0700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  kwinBusPid="$(dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --fork --print-pid)"
  # The installed kwin_wayland carries a file capability (cap_sys_resource) that containers
  # may refuse to grant at exec ("Operation not permitted"); a copy carries none.
  cp /usr/bin/kwin_wayland "$kwinSession/kwin_wayland"
  # KWin starts this once Xwayland runs, with the environment its clients get.
  cat >"$kwinSession/session.sh" <<EOF
#!/bin/sh
echo "\$WAYLAND_DISPLAY \$DISPLAY" >"$kwinSession/clients.tmp"
mv "$kwinSession/clients.tmp" "$kwinSession/clients"
EOF
  chmod +x "$kwinSession/session.sh"
  KWIN_FORCE_OWN_QPA=1 "$kwinSession/kwin_wayland" --virtual --width "${size%x*}" --height "${size#*x}" \
    --socket "wayland-quorvane" --xwayland "$kwinSession/session.sh" >"$logs/kwin.log" 2>&1 &
  kwinPid=$!
  awaitStart "$kwinPid" 60 "$logs/kwin.log" "KWin did not start" kwinServes
  read -r WAYLAND_DISPLAY DISPLAY <"$kwinSession/clients"
  export WAYLAND_DISPLAY DISPLAY
}

# Xwayland runs, and KWin's scripting answers on the bus.
kwinServes() {
  [ -e "$kwinSession/clients" ] &&
    gdbus introspect --session --dest org.kde.KWin --object-path /Scripting >/dev/null 2>&1
}

stopKwin() {
  [ -n "$kwinSession" ] || return 0
  stopDesktop
  if [ -n "$kwinPid" ]; then
    kill -TERM "$kwinPid" 2>/dev/null || true
    wait "$kwinPid" 2>/dev/null || true
  fi
  [ -z "$kwinBusPid" ] || kill -TERM "$kwinBusPid" 2>/dev/null || true
  rm -rf "$kwinSession"
  kwinSession=""
  kwinPid=""
  kwinBusPid=""
}

# --- Wine -----------------------------------------------------------------------------------

# Makes a fresh Wine prefix and exports WINEPREFIX; when the script ends, every Wine process of
# the prefix ends and the prefix goes, with the folder of wineserver's socket, named after it.
makeWinePrefix() {
  WINEPREFIX="$(mktemp -d /tmp/quorvane-wine.XXXXXX)"
  export WINEPREFIX
  winePrefixMade="$WINEPREFIX"
  atExit removeWinePrefix
}
removeWinePrefix() {
  wineserver -k 2>/dev/null || true
  # wineserver keeps its socket in /tmp/wine-*/server-DEVICE-INODE of the prefix.
  local server
  server="server-$(stat -c %D "$winePrefixMade")-$(printf %x "$(stat -c %i "$winePrefixMade")")"
  rm -rf "$winePrefixMade" /tmp/wine-*/"$server"
  rmdir /tmp/wine-* 2>/dev/null || true
}
