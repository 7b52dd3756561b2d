#!/usr/bin/env bash
# What Quorvane costs while someone works: the whole program on a virtual desktop with real
# programs in front, at 1920x1080 and 3840x2160. Per scenario it prints Quorvane's CPU time as a
# share of one core, its private memory (USS) and its peak resident memory, and beside them the
# straightforward pipeline's share on a screenshot of the same screen: a watch cycle that runs
# the whole detector every 100 ms, as the straightforward cycle does.
#
#   bash tools/measure-program.sh [SECONDS] [SCENARIO...]
#
# SECONDS (default 20) are measured after a warm-up of 6 s. Scenarios (default: all):
#   static   a terminal full of text, nothing moves
#   blink    the same terminal with a blinking cursor (xterm -bc), nothing else moves
#   pour     text pouring through the terminal without pause
#   caret    a browser (Debian's Chromium) with a blinking caret in a text area
# QUORVANE_SIZES (default "1920x1080 3840x2160") chooses the screens; QUORVANE_PROGRAM
# measures another build of the program instead of this tree's (an earlier one, say);
# QUORVANE_SCREENS names a folder to keep each scenario's screenshot in (SCENARIO-SIZE.png).
# QUORVANE_DESKTOP=kwin measures on a headless KWin (Wayland) instead of Xvfb with openbox,
# the terminal through KWin's Xwayland; each line then also gives KWin's own CPU share above
# what it takes with the terminal alone, measured for as long just before Quorvane starts, and
# the screenshot is the capture of the window in front (the caret scenario is X11's alone).
# QUORVANE_DESKTOP=gnome measures on a headless GNOME Shell instead, with the program's own
# build of Quorvane's extension enabled, the terminal through the shell's Xwayland; each line
# then gives the shell's CPU share above its share with the terminal alone, and the
# screenshot is the shell's own of the whole screen. QUORVANE_DESKTOP_ROOT (as for the tests)
# runs that shell inside a Debian root of a later release (tools/make-roots.sh).
# QUORVANE_BUILD_IN_ROOT=1, with those two, measures instead the program built inside that
# suite's build root (tools/make-roots.sh --build SUITE) from this tree's commit, as on a desktop
# of that release: the shell runs in the build root (the desktop root with the build packages,
# and so the libraries the program needs), the program inside the same namespaces with the
# session's environment, and both map the same library files, whose pages they share.
# QUORVANE_SMAPS names a folder to keep each scenario's /proc/PID/smaps of Quorvane in
# (SCENARIO-SIZE.smaps), which tells what its USS is made of.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh

secondsToRun="${1:-20}"
shift || true
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(static blink pour caret)
read -r -a sizes <<<"${QUORVANE_SIZES:-1920x1080 3840x2160}"
warmUp=6

browserWanted=false
for scenario in "${scenarios[@]}"; do [ "$scenario" != caret ] || browserWanted=true; done
extraPackages=(xterm fonts-dejavu-core)
$browserWanted && extraPackages+=(chromium)
onKwin=false
onGnome=false
[ "${QUORVANE_DESKTOP:-}" != kwin ] || onKwin=true
[ "${QUORVANE_DESKTOP:-}" != gnome ] || onGnome=true
$onKwin && extraPackages+=("${kwinPackages[@]}")
$onGnome && extraPackages+=("${gnomePackages[@]}")
inRoot=false
if [ "${QUORVANE_BUILD_IN_ROOT:-}" = 1 ]; then
  if ! $onGnome || [ -z "${QUORVANE_DESKTOP_ROOT:-}" ] || [ -n "${QUORVANE_PROGRAM:-}" ]; then
    echo "QUORVANE_BUILD_IN_ROOT=1 measures on QUORVANE_DESKTOP=gnome in QUORVANE_DESKTOP_ROOT," \
      "the program of the root's own build (no QUORVANE_PROGRAM)" >&2
    exit 2
  fi
  inRoot=true
fi
installMissing "${buildPackages[@]}" "${testPackages[@]}" "${desktopPackages[@]}" \
  "${extraPackages[@]}"
# The program's build, and the folder of its extensions, which name it.
if $inRoot; then
  buildRoot="$buildRootsPrefix/$(basename "$QUORVANE_DESKTOP_ROOT")"
  buildProgramInRoot "$buildRoot" >/dev/null
  # A path inside the root, where the shell runs and the program with it.
  measured="$buildRootProgram"
  extensions="$buildRoot$(dirname "$buildRootProgram")/gnome-extensions"
  export QUORVANE_DESKTOP_ROOT="$buildRoot"
else
  buildProgram >/dev/null
  measured="${QUORVANE_PROGRAM:-$quorvaneProgram}"
  extensions="$(dirname "$measured")/gnome-extensions"
fi
buildPreset default quorvane-detect-cost >/dev/null
costTool="$quorvaneRoot/build/quorvane-detect-cost"
if $onKwin; then
  buildPreset default quorvane_kwin_probe >/dev/null
  probe="$quorvaneRoot/build/quorvane_kwin_probe"
fi

for folder in "${QUORVANE_SMAPS:-}" "${QUORVANE_SCREENS:-}"; do
  [ -z "$folder" ] || mkdir -p "$folder"
done
scratch="$(mktemp -d)"
removeScratch() { rm -rf "$scratch"; }
atExit removeScratch

# A long text for the terminal to show, and to pour.
for file in /usr/share/common-licenses/*; do cat "$file"; done >"$scratch/text"

terminal() {  # COLUMNS ROWS XTERM_ARGUMENT...
  local columns="$1" rows="$2"
  shift 2
  xterm -fa "DejaVu Sans Mono" -fs 9 -geometry "${columns}x${rows}+0+0" "$@"
}

# Starts the scenario's window, filling the screen.
startScenario() {  # SCENARIO WIDTH HEIGHT
  local scenario="$1" width="$2" height="$3"
  # DejaVu Sans Mono 9 at 96 dpi: cells of 7 by 15 pixels.
  local columns=$(((width - 20) / 7)) rows=$(((height - 40) / 15))
  local show="head -c 400000 '$scratch/text'; exec sleep infinity"
  case "$scenario" in
    static) runOnDesktop "$scratch/window.log" terminal "$columns" "$rows" +bc -e sh -c "$show" ;;
    blink) runOnDesktop "$scratch/window.log" terminal "$columns" "$rows" -bc -e sh -c "$show" ;;
    pour)
      runOnDesktop "$scratch/window.log" terminal "$columns" "$rows" +bc \
        -e sh -c "while :; do cat '$scratch/text'; done"
      ;;
    caret)
      local page="$scratch/page.html"
      {
        echo "<!doctype html><title>notes</title><body style='margin:20px'>"
        echo "<textarea autofocus style='width:95%;height:90vh;font:14px monospace'>"
        head -c 3000 "$scratch/text"
        echo "</textarea>"
      } >"$page"
      runOnDesktop "$scratch/window.log" browserApp "$scratch/chromium" "$width,$height" "$page"
      ;;
    *)
      echo "unknown scenario: $scenario" >&2
      return 2
      ;;
  esac
}

ticksOf() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ussKiloBytesOf() { awk '/^Private_(Clean|Dirty):/ {sum += $2} END {print sum}' "/proc/$1/smaps_rollup"; }
peakKiloBytesOf() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

# KWin lets a program capture windows when a desktop entry names it, as the package's does.
allowCaptures() {  # DATA_FOLDER PROGRAM...
  local data="$1" program
  shift
  mkdir -p "$data/applications"
  for program in "$@"; do
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n%s\n' "$(basename "$program")" \
      "$program" "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2" \
      >"$data/applications/$(basename "$program").desktop"
  done
}

# A screenshot of the scenario: of the screen on X11 and GNOME, of the window in front on KWin.
screenshot() {  # FILE
  if $onKwin; then
    "$probe" capture "$1" >/dev/null
  elif $onGnome; then
    gdbus call --session --dest org.quorvane.ShellTest --object-path /org/quorvane/ShellTest \
      --method org.quorvane.ShellTest.Screenshot "$1" >/dev/null
  else
    import -window root "$1"
  fi
}

# Measures one scenario on a screen of SIZE and prints its line.
measure() {  # SCENARIO SIZE
  local scenario="$1" size="$2"
  local width="${size%x*}" height="${size#*x}"
  if $onKwin; then
    allowCaptures "$scratch/data" "$measured" "$probe"
    startKwin "$scratch/desktop" "$scratch/data" "$size"
    compositorPid=$kwinPid
  elif $onGnome; then
    # The build's extension answers the program of the build it comes from; the shell runs the
    # form made for its version.
    QUORVANE_GNOME_EXTENSIONS="$extensions/quorvane-legacy@quorvane.org:$extensions/quorvane@quorvane.org" \
      startGnomeShell "$scratch/desktop" "$scratch/data" "$size"
    compositorPid=$gnomeShellPid
  else
    startDesktop "$scratch/desktop" "${size}x24"
  fi
  startScenario "$scenario" "$width" "$height"
  local window=$startedPid
  sleep 4
  local compositorIdle=0
  if $onKwin || $onGnome; then
    local idleBefore
    idleBefore=$(ticksOf "$compositorPid")
    sleep "$secondsToRun"
    compositorIdle=$(($(ticksOf "$compositorPid") - idleBefore))
  fi
  # A click into the text area: the caret blinks only in a window that has the focus.
  [ "$scenario" != caret ] || xdotool mousemove "$((width / 2))" "$((height / 2))" click 1
  # In the shell's root, the program of the root's build (nsenter becomes the program).
  local inside=()
  ! $inRoot || inside=("${inGnomeRoot[@]}")
  runOnDesktop "$scratch/quorvane.log" "${inside[@]}" env SDL_AUDIODRIVER=dummy "$measured"
  local quorvane=$startedPid
  sleep "$warmUp"
  local before after compositorBefore=0 compositorAfter=0
  before=$(ticksOf "$quorvane")
  ! $onKwin && ! $onGnome || compositorBefore=$(ticksOf "$compositorPid")
  sleep "$secondsToRun"
  after=$(ticksOf "$quorvane")
  ! $onKwin && ! $onGnome || compositorAfter=$(ticksOf "$compositorPid")
  local uss peak
  uss=$(ussKiloBytesOf "$quorvane")
  peak=$(peakKiloBytesOf "$quorvane")
  [ -z "${QUORVANE_SMAPS:-}" ] || cp "/proc/$quorvane/smaps" "$QUORVANE_SMAPS/$scenario-$size.smaps"
  screenshot "$scratch/screen.png"
  stopProcess "$quorvane" || true
  stopProcess "$window" || true
  if $onKwin; then
    stopKwin
  elif $onGnome; then
    stopGnomeShell
  else
    stopDesktop
  fi
  local costs
  read -r -a costs <<<"$("$costTool" "$scratch/screen.png" 3 || true)"
  [ -z "${QUORVANE_SCREENS:-}" ] || cp "$scratch/screen.png" "$QUORVANE_SCREENS/$scenario-$size.png"
  awk -v n="$scenario" -v s="$size" -v t="$((after - before))" -v hz="$(getconf CLK_TCK)" \
    -v d="$secondsToRun" -v uss="$uss" -v peak="$peak" -v ref="${costs[0]}" -v full="${costs[1]}" \
    -v compositor="$(if $onKwin; then echo KWin; elif $onGnome; then echo "GNOME Shell"; fi)" -v idle="$compositorIdle" -v busy="$((compositorAfter - compositorBefore))" \
    'BEGIN {
       share = 100 * t / hz / d
       plain = 100 * ref / (ref + 100)
       printf "%-7s %-10s Quorvane %6.2f %% of a core, USS %6.1f MB, peak RSS %6.1f MB" \
              " | straightforward cycle %6.2f %% (%.0f ms a detection; Quorvane %.0f ms on a whole frame), ratio %.0fx",
              n, s, share, uss / 1024, peak / 1024, plain, ref, full, (share > 0 ? plain / share : 0)
       if (compositor != "")
         printf " | %s %6.2f %% above its %.2f %% without Quorvane", compositor, 100 * (busy - idle) / hz / d, 100 * idle / hz / d
       printf "\n"
     }'
}

echo "Each figure over ${secondsToRun} s after a warm-up of ${warmUp} s; $(nproc) cores."
! $inRoot || echo "Quorvane and the shell in $buildRoot, Quorvane built there from" \
  "$(git -C "$buildRoot$buildRootSource" log -1 --format=%h)."
for size in "${sizes[@]}"; do
  for scenario in "${scenarios[@]}"; do
    measure "$scenario" "$size"
  done
done
