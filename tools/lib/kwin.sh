# KWin headless as the Wayland compositor of a virtual screen, with Xwayland and a session bus
# of its own. Part of tools/lib.sh, which sources it.
# shellcheck shell=bash

kwinSession=""
kwinPid=""
kwinBusPid=""

# Starts KWin as the Wayland compositor of a virtual screen of SIZE (default 1280x800), with
# Xwayland, on a session bus of its own, with private XDG folders; KWin's XDG_DATA_HOME is
# DATA_FOLDER, where it finds desktop entries (DATA_FOLDER/applications) as it starts. Exports
# XDG_RUNTIME_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, DBUS_SESSION_BUS_ADDRESS,
# WAYLAND_DISPLAY and DISPLAY (Xwayland's), and returns once KWin's scripting answers on the
# bus. What KWin says goes to LOG_FOLDER/kwin.log. It stops when the script ends, with the
# programs runOnDesktop started, unless stopKwin stopped it before. Each KWIN_ARGUMENT goes to
# kwin_wayland after the others (--output-count N, --scale N).
startKwin() {  # LOG_FOLDER DATA_FOLDER [WIDTHxHEIGHT [KWIN_ARGUMENT...]]
  startCompositor kwin stopKwin launchKwin kwinServes "KWin did not start" "$@"
  read -r WAYLAND_DISPLAY DISPLAY <"$kwinSession/clients"
  export WAYLAND_DISPLAY DISPLAY
}

# KWin's session bus, then KWin itself, which tells its clients' environment once Xwayland runs.
launchKwin() {  # LOG_FOLDER WIDTHxHEIGHT [KWIN_ARGUMENT...]
  local logs="$1" size="$2"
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
  KWIN_FORCE_OWN_QPA=1 "$kwinSession/kwin_wayland" --virtual --width "${size%x*}" \
    --height "${size#*x}" --socket "wayland-quorvane" --xwayland "$kwinSession/session.sh" \
    "${@:3}" >"$logs/kwin.log" 2>&1 &
  kwinPid=$!
  # shellcheck disable=SC2034 # startCompositor waits on them
  launchedCompositorPid="$kwinPid" launchedCompositorLog="$logs/kwin.log"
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
