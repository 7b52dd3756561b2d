# GNOME Shell headless on a virtual monitor, with the buses, PipeWire and WirePlumber it needs
# and the test extension. Part of tools/lib.sh, which sources it and sets quorvaneRoot, hence
# SC2154.
# shellcheck shell=bash disable=SC2154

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
# not serve within 60 s. When QUORVANE_DESKTOP_ROOT names a Debian root (tools/make-roots.sh),
# the shell and what it needs run inside that root, in namespaces of their own
# (startDesktopRoot), and its clients here reach it through the session's folders; the shell
# sees the folder that holds DATA_FOLDER at the same path as here, and writes there alone.
startGnomeShell() {  # LOG_FOLDER DATA_FOLDER [WIDTHxHEIGHT]
  startCompositor gnome stopGnomeShell launchGnomeShell gnomeShellServes \
    "GNOME Shell ended or did not serve within 60 s; the end of $1/gnome-shell.log" "$@"
  gnomeClientEnvironment "$1/gnome-shell.log"
}

# The session's environment, its buses, extensions, PipeWire and WirePlumber, then the shell on
# a virtual monitor of SIZE.
launchGnomeShell() {  # LOG_FOLDER WIDTHxHEIGHT
  local logs="$1" size="$2"
  export GSETTINGS_BACKEND=dconf
  # As GNOME's session manager tells the shell and every program of a session on Wayland.
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
  # Another desktop's: the shell would otherwise run as that desktop's client.
  unset WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY XAUTHORITY
  if [ -n "${QUORVANE_DESKTOP_ROOT:-}" ]; then
    startGnomeRoot "$QUORVANE_DESKTOP_ROOT" || return 1
  else
    # The shell starts Xwayland only where every user may make an X socket, as an X server
    # leaves the folder it makes.
    mkdir -p /tmp/.X11-unix
    [ "$(stat -c %a /tmp/.X11-unix)" = 1777 ] || chmod 1777 /tmp/.X11-unix || true
  fi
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
  # shellcheck disable=SC2034 # startCompositor waits on them
  launchedCompositorPid="$gnomeShellPid" launchedCompositorLog="$logs/gnome-shell.log"
}

# The root the session runs in, and the command that runs a command there (none: this machine).
gnomeRoot=""
inGnomeRoot=()

# The root's namespaces, sharing the session's folder (its sockets, settings and runtime
# folder), the caller's (gnomeCallerFolder), the folder of Xwayland's path sockets, whose
# display this machine's X11 clients reach, and the folders of the executables that the
# extensions to run serve (extensionExecutableFolders), which the shell looks at to tell
# their caller.
startGnomeRoot() {  # ROOT
  gnomeRoot="$1"
  local executables=()
  mapfile -t executables < <(extensionExecutableFolders)
  reserveDesktopRootDisplay "$gnomeSession/x11" &&
    startDesktopRoot "$gnomeRoot" "$gnomeSession" "$(gnomeCallerFolder)" \
      "$gnomeSession/x11:/tmp/.X11-unix" "${executables[@]}" &&
    shareDesktopRootDisplay || return 1
  inGnomeRoot=("${enterDesktopRoot[@]}")
}

# The folders of the executables that the extensions QUORVANE_GNOME_EXTENSIONS names allow to
# call them (their metadata's "quorvane-executable"), one a line; those of this machine alone:
# one that is not here is the root's own (a program built inside the root), there already.
extensionExecutableFolders() {
  local folder named=()
  IFS=: read -r -a named <<<"${QUORVANE_GNOME_EXTENSIONS:-}"
  for folder in "${named[@]}"; do
    [ -f "$folder/metadata.json" ] || continue
    sed -n 's/.*"quorvane-executable": "\([^"]*\)".*/\1/p' "$folder/metadata.json"
  done | while read -r executable; do
    [ ! -d "$(dirname "$executable")" ] || dirname "$executable"
  done | sort -u
}

# The folder that holds the data folder, where a caller keeps the files of its session, those
# it asks the shell to write among them (its screenshots); the data folder alone if that is a
# folder every program shares.
gnomeCallerFolder() {
  local folder
  folder="$(dirname "$(realpath "$XDG_DATA_HOME")")"
  case "$folder" in
    / | /tmp | /var/tmp) realpath "$XDG_DATA_HOME" ;;
    *) echo "$folder" ;;
  esac
}

# Starts COMMAND in a session of its own, which it leads, its output going to LOG; sets
# startedPid. In the session's root, if it has one.
startGnomeGroup() {  # LOG COMMAND [ARGUMENT...]
  local log="$1"
  shift
  # A background job of a script (no job control) leads no group, so setsid makes the new
  # session itself, without a fork: $! is the command's, and leads the group.
  setsid "${inGnomeRoot[@]}" "$@" >"$log" 2>&1 </dev/null &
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
  cp "$gnomeRoot/usr/share/dbus-1/services/ca.desrt.dconf.service" "$gnomeSession/services/"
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

# Copies the test extension, in both its forms (the shell runs the one its version loads), and
# those QUORVANE_GNOME_EXTENSIONS names where the shell finds the user's extensions, and makes
# the settings the shell starts with.
installGnomeExtensions() {
  local extensions="$XDG_DATA_HOME/gnome-shell/extensions" uuids="" folder uuid legacy modules
  local named=()
  IFS=: read -r -a named <<<"${QUORVANE_GNOME_EXTENSIONS:-}"
  mkdir -p "$extensions"
  legacy="$(installTestExtension "$extensions" legacy)" &&
    modules="$(installTestExtension "$extensions" modules)" || return 1
  uuids="'$legacy', '$modules'"
  for folder in "${named[@]}"; do
    [ -n "$folder" ] || continue
    if [ ! -f "$folder/metadata.json" ]; then
      echo "No GNOME Shell extension in $folder (it has no metadata.json)" >&2
      return 1
    fi
    # The shell finds an extension in a folder named after its uuid.
    uuid="$(basename "$folder")"
    rm -rf "${extensions:?}/$uuid"
    cp -r "$folder" "$extensions/$uuid"
    uuids+=", '$uuid'"
  done
  # Banners off: as root the shell greets with a warning that would cover the top of the
  # screen for a while. A plain background, with no shapes to be taken for the windows'. The
  # screen never blanks nor locks while a test runs. New windows are placed where they hide
  # none before them, as the shells before 49 place them, not in the middle of the screen. No
  # hot corner: the shells from 50 on start the pointer in the corner, and its first move
  # opens the overview.
  gsettings set org.gnome.shell enabled-extensions "[$uuids]" &&
    gsettings set org.gnome.mutter center-new-windows false &&
    gsettings set org.gnome.desktop.interface enable-hot-corners false &&
    gsettings set org.gnome.shell disable-user-extensions false &&
    gsettings set org.gnome.desktop.interface enable-animations false &&
    gsettings set org.gnome.desktop.notifications show-banners false &&
    gsettings set org.gnome.desktop.background picture-options none &&
    gsettings set org.gnome.desktop.background primary-color '#3f4a56' &&
    gsettings set org.gnome.desktop.session idle-delay 0 &&
    gsettings set org.gnome.desktop.screensaver lock-enabled false
}

# Makes the test extension's folder of FORM (legacy or modules) among EXTENSIONS: its
# metadata and extension.js, and the part both forms share, which the form of ES modules
# imports by its export. Prints its uuid.
installTestExtension() {  # EXTENSIONS FORM
  local source="$quorvaneRoot/tests/gnome/test-extension" form="$2" uuid folder
  uuid="$(sed -n 's/.*"uuid": "\([^"]*\)".*/\1/p' "$source/$form/metadata.json")"
  folder="$1/$uuid"
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$source/$form/metadata.json" "$source/$form/extension.js" "$folder/" || return 1
  if [ "$form" = modules ]; then
    { cat "$source/shell_test.js" && echo 'export {createShellTest};'; } >"$folder/shell_test.js"
  else
    cp "$source/shell_test.js" "$folder/" || return 1
  fi
  echo "$uuid"
}

# The shell has started and left the overview (the test extension has taken its name), and has
# settled each extension QUORVANE_GNOME_EXTENSIONS names (extensionSettled): the shells from
# 45 on load extensions one after another, each in its own time.
gnomeShellServes() {
  busHasName --session org.quorvane.ShellTest || return 1
  local folder named=()
  IFS=: read -r -a named <<<"${QUORVANE_GNOME_EXTENSIONS:-}"
  for folder in "${named[@]}"; do
    [ -z "$folder" ] || extensionSettled "$(basename "$folder")" || return 1
  done
}

# The shell tells of the extension UUID a state it stays in: active (1), in error (3) or out of
# date (4), not one it passes through (loaded, enabling) nor none.
extensionSettled() {  # UUID
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Extensions.GetExtensionInfo "$1" 2>/dev/null |
    grep -Eq "'state': <(1|3|4)\.0>"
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
  stopDesktopRoot
  inGnomeRoot=()
  gnomeRoot=""
  rm -rf "$gnomeSession"
  gnomeSession=""
  gnomeShellPid=""
  gnomeGroups=()
}
