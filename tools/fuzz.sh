#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets (preset fuzz: clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60) on
# a scratch copy of its seed corpus in fuzz/corpus/, which stays as committed.
# Prints per target the executions, the time and what it found; exits non-zero when any
# target found something, naming the file that reproduces it:
#   build-fuzz/fuzz/quorvane_fuzz_TARGET FILE
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=SCRIPTDIR/lib.sh
source tools/lib.sh
installMissing "${buildPackages[@]}" "${fuzzPackages[@]}"

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS]   (per target, default 60)" >&2
  exit 2
fi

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
  local started=$SECONDS
  local status=0
  "build-fuzz/fuzz/quorvane_fuzz_$target" -max_total_time="$seconds" -timeout=10 \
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

echo "== fuzzing each target for $seconds s (work in $runs)"
for target in "${targets[@]}"; do
  fuzzTarget "$target" || failed=1
done
exit "$failed"
