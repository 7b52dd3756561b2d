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
  libxxhash-dev libpipewire-0.3-dev)
# libsystemd-dev: sd-bus, through which the Wayland backends talk to KWin and to GNOME Shell over
# the session bus; libpipewire-0.3-dev: PipeWire, over which GNOME's screen cast streams a
# window's pixels;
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
# GNOME Shell headless on a virtual monitor, for the tests on GNOME (label gnome):
# gnome-shell, and gjs, which runs its extensions; xwayland, the X server it starts for X11
# programs; dbus (dbus-daemon), a session bus and a system bus of the session's own;
# python3-dbusmock, a stand-in of logind on that system bus, which the shell asks for its
# session; dconf-service, where GSettings writes the settings made before the shell starts;
# libglib2.0-bin (gsettings, gdbus) to make them and to wait for the shell on the bus;
# pipewire-bin and wireplumber, PipeWire and its session manager, through which the shell
# casts windows; libgl1-mesa-dri and libegl-mesa0, Mesa's software OpenGL, on which the shell
# draws without a GPU; procps (ps), which tells when a daemon has ended. The programs the
# tests show: X11 ones through Xwayland (xterm, xmessage of x11-utils) and native Wayland
# ones (weston-image, weston-terminal, of weston).
gnomePackages=(gnome-shell gjs xwayland dbus python3-dbusmock dconf-service libglib2.0-bin
  pipewire-bin wireplumber libgl1-mesa-dri libegl-mesa0 procps xterm x11-utils weston)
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

# --- GNOME Shell on a virtual screen -------------------------------------------------------

gnomeSession=""
gnomeShellPid=""
# The daemons the session started, in the order they started: each leads a session (and a
# process group) of its own, with what it starts in turn (the services the session bus starts
# on demand, Xwayland), and ends with all of it.
gnomeGroups=()

# Starts GNOME Shell as the Wayland compositor of a virtual monitor of SIZE (default
# 1280x800), with Xwayland, PipeWire and WirePlumber, a session bus and a system bus of its
# own (logind on it a stand-in), and private XDG folders; its XDG_DATA_HOME is DATA_FOLDER.
# The extensions it runs are the test extension (tests/gnome/test-extension) and the folders
# that QUORVANE_GNOME_EXTENSIONS names, separated by colons, each named after its uuid; the
# animations are off. Returns once the shell has started and left the overview it starts in,
# which the test extension tells by taking its name on the bus; exports XDG_RUNTIME_DIR,
# XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, DBUS_SESSION_BUS_ADDRESS,
# DBUS_SYSTEM_BUS_ADDRESS, WAYLAND_DISPLAY, DISPLAY, XAUTHORITY, XDG_CURRENT_DESKTOP and
# XDG_SESSION_TYPE. What each daemon says goes to LOG_FOLDER/NAME.log, the shell's to
# LOG_FOLDER/gnome-shell.log. It all stops when the script ends, unless stopGnomeShell stopped
# it before. Fails with one line, and the end of the shell's log, if the shell ends or does
# not serve within 60 s.
startGnomeShell() {  # LOG_FOLDER DATA_FOLDER [WIDTHxHEIGHT]
  local logs="$1" size="${3:-1280x800}"
  mkdir -p "$logs" "$2"
  gnomeSession="$(mktemp -d /tmp/quorvane-gnome.XXXXXX)"
  atExit stopGnomeShell
  # Before the session bus starts: it passes its environment on to the services it starts.
  export XDG_RUNTIME_DIR="$gnomeSession/runtime" XDG_DATA_HOME="$2"
  export XDG_CONFIG_HOME="$gnomeSession/config" XDG_CACHE_HOME="$gnomeSession/cache"
  mkdir -m 0700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  export GSETTINGS_BACKEND=dconf
  # As GNOME's session manager tells the shell and every program of a session on Wayland.
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
  # Another desktop's: the shell would otherwise run as that desktop's client.
  unset WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY XAUTHORITY
  # The shell starts Xwayland only where every user may make an X socket, as an X server
  # leaves the folder it makes.
  mkdir -p /tmp/.X11-unix
  [ "$(stat -c %a /tmp/.X11-unix)" = 1777 ] || chmod 1777 /tmp/.X11-unix || true
  startGnomeBuses "$logs" || return 1
  installGnomeExtensions || return 1
  startGnomeGroup "$logs/pipewire.log" pipewire || return 1
  startGnomeGroup "$logs/wireplumber.log" wireplumber || return 1
  # A cast the shell starts before WirePlumber links streams waits unlinked.
  awaitStart "$startedPid" 20 "$logs/wireplumber.log" "WirePlumber did not start" \
    wireplumberServes || return 1
  startGnomeGroup "$logs/gnome-shell.log" gnome-shell --headless --wayland \
    --virtual-monitor "$size" || return 1
  gnomeShellPid="$startedPid"
  awaitStart "$gnomeShellPid" 60 "$logs/gnome-shell.log" \
    "GNOME Shell ended or did not serve within 60 s; the end of $logs/gnome-shell.log" \
    gnomeShellServes || return 1
  gnomeClientEnvironment "$logs/gnome-shell.log"
}

# Starts COMMAND in a session of its own, which it leads, its output going to LOG; sets
# startedPid.
startGnomeGroup() {  # LOG COMMAND [ARGUMENT...]
  local log="$1"
  shift
  # A background job of a script (no job control) leads no group, so setsid makes the new
  # session itself, without a fork: $! is the command's, and leads the group.
  setsid "$@" >"$log" 2>&1 </dev/null &
  startedPid=$!
  gnomeGroups+=("$startedPid")
  # The new process calls setsid a moment after it is forked: until then it is in the
  # script's group.
  local group tries=0
  while group="$(ps -o pgid= -p "$startedPid" 2>/dev/null | tr -d ' ')" &&
    [ -n "$group" ] && [ "$group" != "$startedPid" ]; do
    if [ $((tries += 1)) -gt 100 ]; then
      echo "$1 did not get a process group of its own" >&2
      return 1
    fi
    sleep 0.02
  done
}

# A system bus that lets anyone own and call anything, with logind's stand-in on it, and the
# session bus.
startGnomeBuses() {  # LOG_FOLDER
  local logs="$1"
  cat >"$gnomeSession/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$gnomeSession/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
EOF
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$gnomeSession/system-bus"
  startGnomeGroup "$logs/system-bus.log" dbus-daemon --nofork --nopidfile \
    --config-file="$gnomeSession/system-bus.conf" || return 1
  awaitStart "$startedPid" 10 "$logs/system-bus.log" "The system bus did not start" \
    busHasName --system org.freedesktop.DBus || return 1
  # Debian's python3, which has dbusmock, whatever python3 comes first on PATH.
  startGnomeGroup "$logs/logind.log" /usr/bin/python3 -m dbusmock --system --template logind ||
    return 1
  awaitStart "$startedPid" 20 "$logs/logind.log" "logind's stand-in did not start" \
    busHasName --system org.freedesktop.login1 || return 1
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  # The services the session bus may start: dconf alone, where the settings are written. The
  # shell asks for many more (calendars, portals, a keyring, accessibility), which would only
  # take the CPUs, and a portal mounts a file system in the runtime folder.
  mkdir "$gnomeSession/services"
  cp /usr/share/dbus-1/services/ca.desrt.dconf.service "$gnomeSession/services/"
  cat >"$gnomeSession/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>$DBUS_SESSION_BUS_ADDRESS</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$gnomeSession/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  startGnomeGroup "$logs/session-bus.log" dbus-daemon --nofork --nopidfile \
    --config-file="$gnomeSession/session-bus.conf" || return 1
  awaitStart "$startedPid" 10 "$logs/session-bus.log" "The session bus did not start" \
    busHasName --session org.freedesktop.DBus
}

wireplumberServes() {
  pw-dump 2>/dev/null | grep -q '"application.name": "WirePlumber"'
}

busHasName() {  # --session|--system NAME
  [[ "$(gdbus call "$1" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$2" 2>/dev/null)" == "(true,)" ]]
}

# Copies the test extension and those QUORVANE_GNOME_EXTENSIONS names where the shell finds the
# user's extensions, and makes the settings the shell starts with.
installGnomeExtensions() {
  local extensions="$XDG_DATA_HOME/gnome-shell/extensions" uuids="" folder uuid
  local named=()
  IFS=: read -r -a named <<<"${QUORVANE_GNOME_EXTENSIONS:-}"
  mkdir -p "$extensions"
  for folder in "$quorvaneRoot/tests/gnome/test-extension" "${named[@]}"; do
    [ -n "$folder" ] || continue
    if [ ! -f "$folder/metadata.json" ]; then
      echo "No GNOME Shell extension in $folder (it has no metadata.json)" >&2
      return 1
    fi
    # The shell finds an extension in a folder named after its uuid; the test extension's own
    # is named for what it is.
    uuid="$(basename "$folder")"
    [ "$uuid" != test-extension ] || uuid=quorvane-test@quorvane.org
    rm -rf "${extensions:?}/$uuid"
    cp -r "$folder" "$extensions/$uuid"
    uuids+="${uuids:+, }'$uuid'"
  done
  # Banners off: as root the shell greets with a warning that would cover the top of the
  # screen for a while. A plain background, with no shapes to be taken for the windows'. The
  # screen never blanks nor locks while a test runs.
  gsettings set org.gnome.shell enabled-extensions "[$uuids]" &&
    gsettings set org.gnome.shell disable-user-extensions false &&
    gsettings set org.gnome.desktop.interface enable-animations false &&
    gsettings set org.gnome.desktop.notifications show-banners false &&
    gsettings set org.gnome.desktop.background picture-options none &&
    gsettings set org.gnome.desktop.background primary-color '#3f4a56' &&
    gsettings set org.gnome.desktop.session idle-delay 0 &&
    gsettings set org.gnome.desktop.screensaver lock-enabled false
}

# The shell has started and left the overview: the test extension has taken its name.
gnomeShellServes() {
  busHasName --session org.quorvane.ShellTest
}

# The shell's Wayland and X11 displays, and the key to the latter, as its clients need them.
gnomeClientEnvironment() {  # SHELL_LOG
  WAYLAND_DISPLAY="$(sed -n "s/.*Using Wayland display name '\([^']*\)'.*/\1/p" "$1" | head -n 1)"
  DISPLAY="$(sed -n 's/.*Using public X11 display \([^,]*\),.*/\1/p' "$1" | head -n 1)"
  XAUTHORITY="$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n 1)"
  if [ -z "$WAYLAND_DISPLAY" ] || [ -z "$DISPLAY" ] || [ -z "$XAUTHORITY" ]; then
    echo "GNOME Shell started without telling its Wayland or X11 display (log: $1)" >&2
    return 1
  fi
  export WAYLAND_DISPLAY DISPLAY XAUTHORITY
}

# Ends the session that PID leads, all of its processes, whatever group they moved to (the
# shell's input method daemon takes one of its own): SIGTERM, then SIGKILL to whatever is left
# once the leader has ended or 5 s have passed.
stopGnomeGroup() {  # PID
  local pid="$1" i state
  signalGnomeSession TERM "$pid"
  for ((i = 0; i < 50; i++)); do
    state="$(ps -o stat= -p "$pid" 2>/dev/null)" || break
    [[ "$state" != Z* ]] || break
    sleep 0.1
  done
  signalGnomeSession KILL "$pid"
  # Its status is not judged: on SIGTERM the shell ends with 0, 1 or 139 (a crash inside
  # Clutter on its way out), none of which tells anything about what was tested.
  wait "$pid" 2>/dev/null || true
}
signalGnomeSession() {  # SIGNAL SESSION_ID
  local pids
  pids="$(ps -o pid= -s "$2" 2>/dev/null)" || return 0
  # shellcheck disable=SC2086 # one process id a word
  kill -"$1" $pids 2>/dev/null || true
}

# Ends the shell first, then what it used, the last started first, and removes the session's
# folders (not the logs, nor the data folder).
stopGnomeShell() {
  [ -n "$gnomeSession" ] || return 0
  local i
  for ((i = ${#gnomeGroups[@]} - 1; i >= 0; i--)); do
    stopGnomeGroup "${gnomeGroups[i]}"
  done
  rm -rf "$gnomeSession"
  gnomeSession=""
  gnomeShellPid=""
  gnomeGroups=()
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
