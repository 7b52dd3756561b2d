#!/usr/bin/env bash
# Checks the program's own build, as tools/run.sh makes it, as a user of it meets it:
#
#   tests/package/program_build.sh BUILD_FOLDER
#
# Beside the program stand the folders of Quorvane's GNOME Shell extension, in both forms,
# which the user copies into ~/.local/share/gnome-shell/extensions/: each holds the whole
# extension (a shell refuses a folder without its extension.js), and its metadata names this
# build's program, the one caller it answers.
set -euo pipefail
build="$(realpath "$1")"
program="$build/quorvane"
[ -x "$program" ] || { echo "FAIL: no program at $program"; exit 1; }
for uuid in quorvane@quorvane.org quorvane-legacy@quorvane.org; do
  folder="$build/gnome-extensions/$uuid"
  for file in metadata.json extension.js service.js; do
    [ -s "$folder/$file" ] || { echo "FAIL: $folder lacks $file"; exit 1; }
  done
  grep -qF "\"$program\"" "$folder/metadata.json" ||
    { echo "FAIL: $folder/metadata.json does not name $program"; exit 1; }
  echo "ok: $uuid is whole and answers $program"
done
