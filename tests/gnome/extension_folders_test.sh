#!/usr/bin/env bash
# The folders a session in a root binds in for the extensions it runs (extensionExecutableFolders
# of tools/lib/gnome.sh): each executable's folder once, whichever extensions name it, and none
# for an executable that is not on this machine (one built inside the root, there already) nor
# for a folder that holds no extension.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR/../../tools source=SCRIPTDIR/../../tools/lib.sh
source "$(dirname "$0")/../../tools/lib.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

extension() {  # FOLDER EXECUTABLE
  mkdir -p "$1"
  printf '{\n  "uuid": "%s",\n  "quorvane-executable": "%s"\n}\n' "$(basename "$1")" "$2" \
    >"$1/metadata.json"
}

mkdir -p "$work/build/bin" "$work/other/bin" "$work/empty"
extension "$work/legacy@quorvane.org" "$work/build/bin/quorvane"
extension "$work/modules@quorvane.org" "$work/build/bin/quorvane"
extension "$work/another@quorvane.org" "$work/other/bin/quorvane"
extension "$work/in-root@quorvane.org" "$work/not-here/build-program/quorvane"
QUORVANE_GNOME_EXTENSIONS="$work/legacy@quorvane.org:$work/modules@quorvane.org:$work/empty"
QUORVANE_GNOME_EXTENSIONS+=":$work/in-root@quorvane.org:$work/another@quorvane.org"
export QUORVANE_GNOME_EXTENSIONS

expected="$(printf '%s\n' "$work/build/bin" "$work/other/bin" | sort)"
folders="$(extensionExecutableFolders)"
if [ "$folders" != "$expected" ]; then
  printf 'Expected the folders:\n%s\nbut got:\n%s\n' "$expected" "$folders" >&2
  exit 1
fi
echo "The executables' folders to bind in: $(echo "$folders" | wc -l), as expected"
