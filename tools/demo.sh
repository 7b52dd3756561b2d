#!/usr/bin/env bash
# Shows Quorvane at work on a virtual screen, no display needed: a window with triangles,
# Quorvane over it, and screenshots of the whole screen before and after, saved as PNG.
#   bash tools/demo.sh [OUTPUT_FOLDER]     (default: build/demo)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=SCRIPTDIR/lib.sh
source tools/lib.sh
installMissing "${buildPackages[@]}" "${desktopPackages[@]}"
buildProgram >/dev/null

output="$(realpath -m "${1:-build/demo}")"
mkdir -p "$output"
export QUORVANE="$quorvaneProgram" OUTPUT="$output"

xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
  set -e
  openbox & sleep 1
  convert -size 900x560 xc:white -fill "#1d3557" -draw "polygon 230,40 40,420 420,420" \
    -fill "#e63946" -draw "polygon 640,120 470,500 860,470" \
    -fill black -pointsize 22 -draw "text 40,500 \"Two triangles, seen by Quorvane\"" \
    "$OUTPUT/window.png"
  display -title "triangles" -geometry +160+90 "$OUTPUT/window.png" 2>/dev/null & sleep 2
  import -window root "$OUTPUT/before.png"
  SDL_AUDIODRIVER=dummy "$QUORVANE" 2>/dev/null & quorvane=$!
  sleep 5
  import -window root "$OUTPUT/after.png"
  kill -TERM "$quorvane"; wait "$quorvane" || true
'
echo "Screenshots: $output/before.png and $output/after.png"
