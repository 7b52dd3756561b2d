#!/usr/bin/env bash
# The Windows installer under Wine, silently, as an administrator's script would run it:
#
#   tests/windows/installer.sh BUILD_DIR OUTPUT_DIR
#
# Installs quorvane-VERSION-setup.exe from BUILD_DIR with /S; checks the program, the
# Start-menu entries and the entry in the list of installed programs; starts the installed
# program and ends it with the "Stop Quorvane" entry; starts it again and uninstalls with /S
# while it runs, which must end it and leave nothing behind. Runs on the X display in
# DISPLAY and in the Wine prefix in WINEPREFIX when they are set; otherwise makes both.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=SCRIPTDIR/wine_test.sh
source "$here/wine_test.sh"
startWineTest "$1" "$2"

setup=("$build"/quorvane-*-setup.exe)
[ -f "${setup[0]}" ] || fail "no installer in $build"
version="${setup[0]##*/quorvane-}"
version="${version%-setup.exe}"
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/Quorvane"
startMenu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs"
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane'
installedFiles=("$folder/quorvane.exe" "$folder/uninstall.exe" "$startMenu/Quorvane.lnk"
  "$startMenu/Stop Quorvane.lnk")

registryValue() {  # NAME
  wine reg query "$uninstallKey" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z]* *//p"
}

# Starts the installed program, sets `program` to its Wine process and waits for its overlay.
startInstalled() {
  wine 'C:\Program Files\Quorvane\quorvane.exe' >"$output/quorvane.log" 2>&1 &
  program=$!
  probe wait-window quorvaneWindow 60 || fail "the installed program shows no overlay"
}

# Waits until the program's Wine process has ended; fails if it takes longer than 30 s.
waitForEnd() {  # WHAT
  timeout 30 tail --pid="$program" -f /dev/null || fail "Quorvane still runs 30 s after $1"
  wait "$program" 2>/dev/null || true
}

echo "== silent install of ${setup[0]##*/}"
wine "${setup[0]}" /S || fail "the installer failed"
for file in "${installedFiles[@]}"; do
  [ -f "$file" ] || fail "the installer did not put ${file#"$drive"/} in place"
done
cmp -s "$folder/quorvane.exe" "$build/quorvane.exe" || fail "the installed program is not the one built"
[ "$(registryValue DisplayName)" = Quorvane ] || fail "no Quorvane among the installed programs"
[ "$(registryValue DisplayVersion)" = "$version" ] || fail "the installed programs list a version other than $version"
[ "$(registryValue QuietUninstallString)" = '"C:\Program Files\Quorvane\uninstall.exe" /S' ] ||
  fail "the uninstaller is not registered to run silently: $(registryValue QuietUninstallString)"
passed "program, Start-menu entries and uninstaller in place, version $version registered"

startInstalled
passed "the installed program runs"
wine start /wait "$(winepath -w "$startMenu/Stop Quorvane.lnk" 2>/dev/null)" >/dev/null 2>&1 ||
  fail "the Stop Quorvane entry cannot be opened"
waitForEnd "the Stop Quorvane entry was opened"
passed "the Stop Quorvane entry ends it"

startInstalled
wine "C:\\Program Files\\Quorvane\\uninstall.exe" /S || fail "the uninstaller failed"
waitForEnd "the uninstaller ran"
# The uninstaller works from a copy of itself in a temporary folder, after the one started
# has returned.
for _ in $(seq 60); do
  [ ! -e "$folder" ] && [ ! -e "$startMenu/Quorvane.lnk" ] &&
    [ ! -e "$startMenu/Stop Quorvane.lnk" ] && [ -z "$(registryValue DisplayName)" ] && break
  sleep 1
done
for file in "${installedFiles[@]}" "$folder"; do
  [ ! -e "$file" ] || fail "the uninstaller left ${file#"$drive"/} behind"
done
[ -z "$(registryValue DisplayName)" ] || fail "Quorvane is still among the installed programs"
passed "the silent uninstall ended the running program and left nothing behind"
