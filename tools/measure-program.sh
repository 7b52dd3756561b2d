#!/usr/bin/env bash
# Measures the whole program on a virtual 1920×1080 desktop: CPU time as a share of one core
# and peak resident memory, on a static desktop and on one whose active window changes.
#   bash tools/measure-program.sh [SECONDS]     (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
installMissing "${buildPackages[@]}" "${desktopPackages[@]}" xterm
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target quorvane >/dev/null

export SECONDS_TO_RUN="${1:-60}" QUORVANE="$PWD/build/quorvane"
export SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT

xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
  set -e
  measure() {  # name: runs Quorvane for SECONDS_TO_RUN and prints its figures
    SDL_AUDIODRIVER=dummy "$QUORVANE" 2>/dev/null & local pid=$!
    sleep "$SECONDS_TO_RUN"
    local ticks=$(awk "{print \$14 + \$15}" /proc/$pid/stat)
    local peak=$(awk "/VmHWM/ {print \$2}" /proc/$pid/status)
    kill -TERM $pid; wait $pid || true
    awk -v n="$1" -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v s="$SECONDS_TO_RUN" -v kb="$peak" \
      "BEGIN { printf \"%-34s CPU %5.2f %% of one core over %d s, peak RSS %.1f MB\n\", n, 100*t/hz/s, s, kb/1024 }"
  }
  openbox & sleep 1
  convert -size 1280x800 xc:white -fill "#203040" -pointsize 14 \
    -draw "text 20,40 \"$(yes "a line of text in a window, like an editor shows it" | head -c 140)\"" \
    -fill "#1d3557" -draw "polygon 640,200 420,600 860,600" "$SCRATCH/window.png"
  for y in $(seq 80 22 780); do
    convert "$SCRATCH/window.png" -fill "#203040" -pointsize 14 \
      -draw "text 20,$y \"the quick brown fox jumps over the lazy dog 0123456789 $y\"" "$SCRATCH/window.png"
  done
  display -title static -geometry +300+120 "$SCRATCH/window.png" 2>/dev/null & sleep 2
  measure "static desktop, 1280x800 window"
  xterm -geometry 140x45+200+100 -e "while true; do date +%T.%N; ls -l /usr/bin | head -30; sleep 0.5; done" & sleep 2
  measure "xterm redrawing every 0.5 s"
'
