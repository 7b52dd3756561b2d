#!/usr/bin/env bash
# The detector on fully changed frames of real screens: real programs (terminals, web pages in
# Debian's Chromium) on a virtual desktop at 1920x1080 and 3840x2160, one screenshot each, and
# per screenshot the CPU time of the straightforward pipeline and of Quorvane's detector (the
# median of RUNS detections, the two taking turns, each on one thread) and their ratio, and
# whether the two found the same edges and triangles; the script fails when any screen differs.
#
#   bash tools/measure-detector.sh [RUNS]
#
# RUNS defaults to 11. QUORVANE_SIZES (default "1920x1080 3840x2160") chooses the screens;
# QUORVANE_SCREENS names a folder to keep the screenshots in (NAME-SIZE.png).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh

runs="${1:-11}"
read -r -a sizes <<<"${QUORVANE_SIZES:-1920x1080 3840x2160}"

installMissing "${buildPackages[@]}" "${testPackages[@]}" "${desktopPackages[@]}" \
  xterm fonts-dejavu-core chromium man-db
buildPreset default quorvane-detect-cost >/dev/null
costTool="$quorvaneRoot/build/quorvane-detect-cost"

scratch="$(mktemp -d)"
removeScratch() { rm -rf "$scratch"; }
atExit removeScratch
screens="${QUORVANE_SCREENS:-$scratch/screens}"
mkdir -p "$screens"

for file in /usr/share/common-licenses/*; do cat "$file"; done >"$scratch/text"

# Web pages that Debian installs with the packages above; those missing are left out.
pages=(
  "faq /usr/share/doc/xterm/xterm.faq.html"
  "policy /usr/share/doc/python3/python-policy.html"
  "armadillo /usr/share/doc/libarmadillo11/docs.html"
  "xslt /usr/share/doc/libxslt1-dev/html/APIchunk7.html"
)

browser() {  # WIDTH,HEIGHT PAGE
  browserApp "$scratch/chromium-$RANDOM" "$1" "$2"
}

terminal() {  # COLUMNSxROWS COMMAND
  xterm -fa "DejaVu Sans Mono" -fs 9 -geometry "$1+0+0" -e sh -c "$2; exec sleep infinity"
}

# Shows COMMAND on a fresh desktop of SIZE and keeps a screenshot as NAME-SIZE.png.
capture() {  # NAME SIZE COMMAND...
  local name="$1" size="$2"
  shift 2
  startDesktop "$scratch/desktop" "${size}x24"
  runOnDesktop "$scratch/window.log" "$@"
  sleep 6
  import -window root "$screens/$name-$size.png"
  stopDesktop
}

for size in "${sizes[@]}"; do
  width="${size%x*}" height="${size#*x}"
  # DejaVu Sans Mono 9 at 96 dpi: cells of 7 by 15 pixels.
  cells="$(((width - 20) / 7))x$(((height - 40) / 15))"
  capture text "$size" terminal "$cells" "head -c 400000 '$scratch/text'"
  capture colours "$size" terminal "$cells" "ls -l --color=always /usr/lib/x86_64-linux-gnu"
  capture manual "$size" terminal "$cells" "MANWIDTH=120 man -P cat bash 2>/dev/null"
  for page in "${pages[@]}"; do
    read -r name file <<<"$page"
    [ -f "$file" ] || continue
    capture "$name" "$size" browser "$width,$height" "$file"
  done
done

echo "Median CPU time of $runs detections of a fully changed frame, one thread each; $(nproc) cores."
printf "%-24s %16s %12s %7s  %s\n" "screen" "straightforward" "Quorvane" "ratio" "output"
differing=0
for screen in "$screens"/*.png; do
  read -r reference quorvane output <<<"$("$costTool" "$screen" "$runs" || true)"
  [ "$output" = same ] || differing=$((differing + 1))
  awk -v n="$(basename "$screen" .png)" -v r="$reference" -v q="$quorvane" -v o="$output" \
    'BEGIN { printf "%-24s %13.1f ms %9.1f ms %6.2fx  %s\n", n, r, q, r / q, o }'
done
if [ "$differing" -gt 0 ]; then
  echo "$differing screens: the detector's edges or triangles differ from the straightforward pipeline's" >&2
  exit 1
fi
