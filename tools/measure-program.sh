#!/usr/bin/env bash
# Measures the whole program on a virtual 1920×1080 desktop: CPU time as a share of one core
# and peak resident memory, on a static desktop and on one whose active window changes.
#   bash tools/measure-program.sh [SECONDS]     (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=SCRIPTDIR/lib.sh
source tools/lib.sh
installMissing "${buildPackages[@]}" "${desktopPackages[@]}" xterm
buildProgram >/dev/null

secondsToRun="${1:-60}"
scratch="$(mktemp -d)"
removeScratch() { rm -rf "$scratch"; }
atExit removeScratch

# Runs Quorvane for secondsToRun and prints its figures on one line after NAME.
measure() {  # NAME
  runOnDesktop "$scratch/quorvane.log" env SDL_AUDIODRIVER=dummy "$quorvaneProgram"
  local pid=$startedPid
  sleep "$secondsToRun"
  local ticks peak
  ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  stopProcess "$pid" || true
  awk -v n="$1" -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v s="$secondsToRun" -v kb="$peak" \
    'BEGIN { printf "%-34s CPU %5.2f %% of one core over %d s, peak RSS %.1f MB\n", n, 100*t/hz/s, s, kb/1024 }'
}

# A window of text, like an editor shows it, with a triangle in it.
convert -size 1280x800 xc:white -fill "#203040" -pointsize 14 \
  -draw "text 20,40 \"$(yes "a line of text in a window, like an editor shows it" | head -c 140)\"" \
  -fill "#1d3557" -draw "polygon 640,200 420,600 860,600" "$scratch/window.png"
for y in $(seq 80 22 780); do
  convert "$scratch/window.png" -fill "#203040" -pointsize 14 \
    -draw "text 20,$y \"the quick brown fox jumps over the lazy dog 0123456789 $y\"" "$scratch/window.png"
done

startDesktop "$scratch" 1920x1080x24
runOnDesktop "$scratch/display.log" display -title static -geometry +300+120 "$scratch/window.png"
sleep 2
measure "static desktop, 1280x800 window"
runOnDesktop "$scratch/xterm.log" xterm -geometry 140x45+200+100 \
  -e "while true; do date +%T.%N; ls -l /usr/bin | head -30; sleep 0.5; done"
sleep 2
measure "xterm redrawing every 0.5 s"
