#!/usr/bin/env bash
# Shows Quorvane at work on a virtual screen, no display needed: a window with triangles,
# Quorvane over it, and screenshots of the whole screen before and after, saved as PNG.
#   bash tools/demo.sh [OUTPUT_FOLDER]     (default: build/demo)
# What the X server, the window manager, the image viewer and Quorvane said goes to logs in
# the same folder.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh
installMissing "${buildPackages[@]}" "${desktopPackages[@]}"
buildProgram >/dev/null

output="$(realpath -m "${1:-build/demo}")"
mkdir -p "$output"

convert -size 900x560 xc:white -fill "#1d3557" -draw "polygon 230,40 40,420 420,420" \
  -fill "#e63946" -draw "polygon 640,120 470,500 860,470" \
  -fill black -pointsize 22 -draw "text 40,500 \"Two triangles, seen by Quorvane\"" \
  "$output/window.png"

startDesktop "$output" 1280x800x24
echo "Quorvane over a window with two triangles, on a virtual screen ($DISPLAY, 1280x800, openbox)"
runOnDesktop "$output/display.log" display -title "triangles" -geometry +160+90 "$output/window.png"
sleep 2
import -window root "$output/before.png"

runOnDesktop "$output/quorvane.log" env SDL_AUDIODRIVER=dummy "$quorvaneProgram"
quorvane=$startedPid
sleep 5
import -window root "$output/after.png"
# Quorvane ends before its X server does, so that it has no lost connection to report.
stopProcess "$quorvane" && status=0 || status=$?
stopDesktop
if [ "$status" -ne 0 ]; then
  echo "Quorvane ended with status $status:"
  cat "$output/quorvane.log"
  exit 1
fi
echo "Screenshots: $output/before.png and $output/after.png (logs beside them)"
