# The builds by preset of CMakePresets.json, and the program's own build and where it lands.
# Part of tools/lib.sh, which sources it and sets quorvaneRoot.
# The paths are for the scripts that source tools/lib.sh, hence SC2034; quorvaneRoot is
# tools/lib.sh's, hence SC2154.
# shellcheck shell=bash disable=SC2034,SC2154

# The program alone (preset program: no tests, no benchmarks), and where it lands.
programBuild="$quorvaneRoot/build-program"
quorvaneProgram="$programBuild/quorvane"

# Configures a preset of CMakePresets.json and builds it, or only the targets named; the
# configure step's report is dropped, the build's own output is the caller's to keep or drop.
buildPreset() {  # PRESET [TARGET...]
  local preset="$1"
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  (
    cd "$quorvaneRoot" || exit
    cmake --preset "$preset" >/dev/null &&
      cmake --build --preset "$preset" -j"$(nproc)" "${targets[@]}"
  )
}

buildProgram() { buildPreset program; }
