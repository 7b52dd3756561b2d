#!/usr/bin/env bash
# Makes the Debian roots in which the tests can run the compositors of later releases than this
# machine's (Debian 13's GNOME Shell 48, testing's GNOME Shell 50, their KWin), with mmdebstrap
# from the mirror this machine's apt uses, and keeps them:
#
#   bash tools/make-roots.sh [--build] [SUITE...]   # default: trixie forky, into /opt/quorvane-roots
#
# QUORVANE_ROOTS_PREFIX names another folder. A root whose stamp matches what it would be made
# from now is kept as it is; any other is made afresh. Runs as root. --build also makes each
# suite's build root (a copy of its desktop root with the build packages, in
# /opt/quorvane-build-roots or QUORVANE_BUILD_ROOTS_PREFIX), in which tools/measure-program.sh
# builds the program it measures there (QUORVANE_BUILD_IN_ROOT); the tests need none.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=SCRIPTDIR/lib.sh
source tools/lib.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "make-roots.sh makes the roots as root (mmdebstrap's root mode)" >&2
  exit 1
fi
installMissing "${rootsPackages[@]}"
mirror="$(debianMirror)"
buildRoots=false
if [ "${1:-}" = --build ]; then
  buildRoots=true
  shift
fi
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=("${desktopRootSuites[@]}")
for suite in "${suites[@]}"; do
  makeDesktopRoot "$suite" "$mirror" "$desktopRootsPrefix"
  ! $buildRoots || makeBuildRoot "$suite" "$desktopRootsPrefix" "$buildRootsPrefix"
done

# Each root runs its desktops in namespaces of its own, as the tests start them there. SC2016:
# dpkg-query's own placeholder.
atExit stopDesktopRoot
# shellcheck disable=SC2016
for suite in "${suites[@]}"; do
  startDesktopRoot "$desktopRootsPrefix/$suite"
  echo "The $suite root runs $("${enterDesktopRoot[@]}" gnome-shell --version) and KWin" \
    "$("${enterDesktopRoot[@]}" dpkg-query -W -f='${Version}' kwin-wayland)"
  stopDesktopRoot
done
