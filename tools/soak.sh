#!/usr/bin/env bash
# Runs Quorvane for a long time on a virtual desktop whose windows churn without pause
# (tests/tools/churn.cpp), and reports what it held on to: resident memory, open descriptors
# and threads from /proc, and the windows, pixmaps and other resources the X server keeps for
# its connections. Fails when Quorvane ended, did not end cleanly, held more at the end than after
# the warm-up, or no longer covered a triangle when the churn stopped.
#
#   bash tools/soak.sh [SECONDS]     (default 1800; the CI runs a short one)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh

duration="${1:-1800}"
warmUp=$((duration < 300 ? duration / 3 : 120))
sampleEvery=$((duration < 300 ? 5 : 60))

installMissing "${buildPackages[@]}" "${testPackages[@]}" "${desktopPackages[@]}"
build="${QUORVANE_BUILD:-build}"
if [ "$build" = build ]; then
  # The churn tool is built with the tests, which preset default has.
  buildPreset default quorvane quorvane-churn >/dev/null
fi

scratch="$(mktemp -d)"
removeScratch() { rm -rf "$scratch"; }
atExit removeScratch
# A server of our own on the first free display number, and a window manager. What runs on it
# ends before them when the script ends.
startDesktop "$scratch" 1280x800x24

runOnDesktop "$scratch/quorvane.err" env SDL_AUDIODRIVER=dummy "$build/quorvane"
quorvane=$startedPid

sample() {  # what Quorvane holds now, on one line
  local rss fds threads
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$quorvane/status")
  fds=$(find "/proc/$quorvane/fd" -mindepth 1 | wc -l)
  # SDL's audio thread lives while the sound may be heard, with the audio device: it comes and
  # goes with the pictures and is no growth.
  threads=$(cat /proc/"$quorvane"/task/*/comm 2>/dev/null | grep -cv '^SDLAudio' || true)
  echo "rss-kb $rss fds $fds threads $threads $("$build/quorvane-churn" --resources "$quorvane")"
}
field() { awk -v name="$1" '{ for (i = 1; i < NF; ++i) if ($i == name) print $(i + 1) }' <<<"$2"; }
failedRequests() {
  # shellcheck disable=SC2016 # $1 is gdb's first value, not the shell's
  gdb -p "$quorvane" -batch -ex "print 'quorvane::x11::desktop'.failedRequests" 2>/dev/null |
    sed -n 's/^\$1 = .*{ *\([0-9]*\) *}.*/\1/p'
}

echo "soak: ${duration} s of churn on $DISPLAY, samples every ${sampleEvery} s"
sleep 2
echo "  0 s (idle)      $(sample)"
started=$SECONDS
runOnDesktop "$scratch/churn.out" "$build/quorvane-churn" "$duration" "${QUORVANE_SEED:-$RANDOM}"
churn=$startedPid

afterWarmUp=""
while kill -0 "$churn" 2>/dev/null; do
  sleep "$sampleEvery"
  kill -0 "$quorvane" 2>/dev/null || break
  now=$((SECONDS - started))
  line="$(sample)"
  echo "  $now s          $line"
  [ -z "$afterWarmUp" ] && [ "$now" -ge "$warmUp" ] && afterWarmUp="$line"
done
status=0
wait "$churn" || status=$?
cat "$scratch/churn.out"

failed=()
if ! kill -0 "$quorvane" 2>/dev/null; then
  wait "$quorvane" && code=0 || code=$?
  echo "Quorvane ended during the soak with status $code:"
  cat "$scratch/quorvane.err"
  exit 1
fi
[ "$status" -eq 0 ] || failed+=("the final triangle was not covered")
end="$(sample)"
echo "end             $end"
echo "failed X requests survived: $(failedRequests)"
[ -n "$afterWarmUp" ] || afterWarmUp="$end"
echo "after warm-up   $afterWarmUp"

# Memory may wander with what the captured windows were; the rest must not grow at all.
for name in fds threads connections windows pixmaps gcs others; do
  [ "$(field "$name" "$end")" -le "$(field "$name" "$afterWarmUp")" ] ||
    failed+=("$name grew from $(field "$name" "$afterWarmUp") to $(field "$name" "$end")")
done
rssGrowth=$(($(field rss-kb "$end") - $(field rss-kb "$afterWarmUp")))
echo "resident memory: $(field rss-kb "$afterWarmUp") kB after warm-up, $(field rss-kb "$end") kB" \
  "at the end ($rssGrowth kB)"
[ "$rssGrowth" -le "${QUORVANE_SOAK_MEMORY_SLACK_KB:-16384}" ] ||
  failed+=("resident memory grew by $rssGrowth kB")

stopProcess "$quorvane" && code=0 || code=$?
[ "$code" -eq 0 ] || failed+=("SIGTERM ended Quorvane with status $code")
if [ -s "$scratch/quorvane.err" ]; then
  echo "Quorvane said:"
  grep -v '^ALSA lib' "$scratch/quorvane.err" || true
fi
# A sanitizer that reports without ending the process (ThreadSanitizer) fails the run too.
grep -q 'Sanitizer' "$scratch/quorvane.err" && failed+=("a sanitizer reported an error")
if [ ${#failed[@]} -gt 0 ]; then
  printf 'soak FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "soak passed"
