# What a script runs on a desktop, whichever starts it (Xvfb, KWin, GNOME Shell): the
# programs started on it, in order, their ends, and the wait for a daemon to serve.
# Part of tools/lib.sh, which sources it.
# shellcheck shell=bash

# What runs on the desktop, in the order it started; the X server first.
desktopPids=()
# The process that the last startXServer, startWindowManager or runOnDesktop started.
startedPid=""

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

# Ends what runs on the desktop, the last started first, then the window manager and the
# server: no program sees its server go.
stopDesktop() {
  local pids=("${desktopPids[@]}") i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stopProcess "${pids[i]}" || true
  done
}
