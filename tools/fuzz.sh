#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets (preset fuzz: clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each on a scratch copy of its seed
# corpus in fuzz/corpus/, which stays as committed:
#
#   bash tools/fuzz.sh [SECONDS]       explores for SECONDS (default 60) from a fresh random
#                                      seed each time: new ground, new findings
#   bash tools/fuzz.sh --repeatable    a fixed number of executions from a fixed random seed:
#                                      the same inputs every time, for the test command, so
#                                      that a run that changed nothing finds nothing new
#
# Prints per target the executions, the time and what it found; exits non-zero when any
# target found something, naming the file that reproduces it:
#   build-fuzz/fuzz/quorvane_fuzz_TARGET FILE
# A finding becomes a seed (fuzz/corpus/TARGET/) once fixed, so that every later run checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh
installMissing "${buildPackages[@]}" "${fuzzPackages[@]}"

repeatable=false
seconds=60
case "${1:-}" in
  --repeatable) repeatable=true ;;
  "") ;;
  *) seconds="$1" ;;
esac
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS | --repeatable]   (SECONDS per target, default 60)" >&2
  exit 2
fi
# Executions per target in a repeatable run: some 20 to 30 s of each on this project's
# machines.
declare -A repeatableRuns=([detect]=600 [place]=8000 [decode]=150000)

echo "== fuzz build"
buildPreset fuzz

runs="build-fuzz/runs/$(date +%Y%m%d-%H%M%S)"
targets=(detect place decode)
failed=0

# Runs one target; its corpus copy, log and any reproducer land in $runs/TARGET/.
fuzzTarget() {
  local target="$1"
  local directory="$runs/$target"
  mkdir -p "$directory/corpus"
  cp fuzz/corpus/"$target"/* "$directory/corpus/"
  local length=(-max_total_time="$seconds")
  $repeatable && length=(-seed=1 -runs="${repeatableRuns[$target]}")
  local started=$SECONDS
  local status=0
  "build-fuzz/fuzz/quorvane_fuzz_$target" "${length[@]}" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$directory/" \
    "$directory/corpus" >"$directory/log" 2>&1 || status=$?
  local elapsed=$((SECONDS - started))
  local executions
  executions="$(awk '/^stat::number_of_executed_units:/ { print $2 }' "$directory/log")"
  local findings
  findings="$(find "$directory" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | sort)"
  if [ "$status" -eq 0 ] && [ -z "$findings" ]; then
    echo "$target: ${executions:-?} executions in $elapsed s, nothing found"
    return 0
  fi
  echo "$target: ${executions:-?} executions in $elapsed s, FOUND something (exit $status)"
  grep -m1 -E '^(property violated|==[0-9]+==ERROR|SUMMARY)' "$directory/log" | sed 's/^/  /' || true
  local file
  for file in $findings; do echo "  reproduce: build-fuzz/fuzz/quorvane_fuzz_$target $file"; done
  echo "  log: $directory/log"
  return 1
}

if $repeatable; then
  echo "== fuzzing each target from a fixed seed for a fixed number of runs (work in $runs)"
else
  echo "== fuzzing each target for $seconds s (work in $runs)"
fi
for target in "${targets[@]}"; do
  fuzzTarget "$target" || failed=1
done
exit "$failed"
