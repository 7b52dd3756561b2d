# The clean-up when a script ends: functions registered with atExit run however it ends.
# Part of tools/lib.sh, which sources it.
# shellcheck shell=bash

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
