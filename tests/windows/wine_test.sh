# What the tests under Wine share; sourced by them:
#
#   source tests/windows/wine_test.sh; startWineTest BUILD_DIR OUTPUT_DIR
#
# Sets `build` and `output` (emptied), and runs on the X display in DISPLAY and in the Wine
# prefix in WINEPREFIX when they are set; otherwise makes both, and removes them at the end.
# shellcheck shell=bash
wineTests="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source-path=SCRIPTDIR/../../tools source=SCRIPTDIR/../../tools/lib.sh
source "$wineTests/../../tools/lib.sh"

endWine() { wineserver -k 2>/dev/null || true; }

startWineTest() {  # BUILD_DIR OUTPUT_DIR
  build="$(cd "$1" && pwd)"
  output="$2"
  rm -rf "$output"
  mkdir -p "$output"
  if [ -z "${DISPLAY:-}" ]; then
    # -br: a black desktop, which a white overlay that failed to be see-through would hide.
    startXServer "$output" 1024x768x24 -br
  fi
  # Every Wine process of the prefix ends with the test, the ones Wine started on its own
  # (explorer.exe, services.exe) included: none outlives it holding its output open. A prefix
  # made here goes too.
  if [ -z "${WINEPREFIX:-}" ]; then
    makeWinePrefix
  else
    atExit endWine
  fi
}

wine() { "$wineTests/../../tools/wine-run.sh" "$@"; }
probe() { wine "$build/quorvane_probe.exe" "$@" | tr -d '\r'; }
# Fails the test, with the end of each log the test has written.
fail() {
  echo "FAIL: $*"
  local log
  for log in "$output"/*.log; do
    [ -s "$log" ] && { echo "-- $log"; tail -n 20 "$log"; }
  done
  exit 1
}
passed() { echo "ok: $*"; }
