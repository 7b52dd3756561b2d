#!/usr/bin/env bash
# Checks the Debian package as a user of it meets it, on this machine, as root:
#
#   tests/package/deb.sh DEB LAUNCHER
#
# lintian finds no error; the package holds exactly the expected files and depends on what
# the binary links; `apt-get install` puts it in place; the "Stop Quorvane" action of the
# installed desktop entry, launched by LAUNCHER (quorvane-launch-action, as GLib-based desktops
# launch it) for a user made for the check, ends both of that user's two Quorvane on one
# display with status 0, and nothing else: not another user's Quorvane, not a program whose
# name only begins like it; and `apt-get remove` leaves none of its files behind.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source-path=SCRIPTDIR/../../tools source=SCRIPTDIR/../../tools/lib.sh
source "$here/../../tools/lib.sh"
deb="$(realpath "$1")"
launcher="$(realpath "$2")"
scratch="$(mktemp -d /tmp/quorvane-deb.XXXXXX)"
chmod 755 "$scratch"
removeScratch() { rm -rf "$scratch"; }
atExit removeScratch

fail() {
  echo "FAIL: $*"
  exit 1
}
passed() { echo "ok: $*"; }

[ "$(id -u)" -eq 0 ] || fail "this check installs and removes the package: run it as root"
if dpkg -s quorvane >/dev/null 2>&1; then
  fail "quorvane is installed on this machine already; this check installs and removes its own"
fi

echo "== ${deb##*/}"
lintian --fail-on error "$deb" || fail "lintian reports errors"
passed "lintian reports no error"

expectedFiles="./usr/bin/quorvane
./usr/share/applications/quorvane.desktop
./usr/share/doc/quorvane/changelog.gz
./usr/share/doc/quorvane/copyright
./usr/share/gnome-shell/extensions/quorvane-legacy@quorvane.org/extension.js
./usr/share/gnome-shell/extensions/quorvane-legacy@quorvane.org/metadata.json
./usr/share/gnome-shell/extensions/quorvane-legacy@quorvane.org/service.js
./usr/share/gnome-shell/extensions/quorvane@quorvane.org/extension.js
./usr/share/gnome-shell/extensions/quorvane@quorvane.org/metadata.json
./usr/share/gnome-shell/extensions/quorvane@quorvane.org/service.js
./usr/share/icons/hicolor/16x16/apps/quorvane.png
./usr/share/icons/hicolor/256x256/apps/quorvane.png
./usr/share/icons/hicolor/32x32/apps/quorvane.png
./usr/share/icons/hicolor/48x48/apps/quorvane.png
./usr/share/man/man6/quorvane.6.gz"
files="$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)"
[ "$files" = "$expectedFiles" ] ||
  fail "the package's files differ from the expected ones:$(diff <(echo "$expectedFiles") <(echo "$files") | grep '^[<>]')"
depends="$(dpkg-deb --field "$deb" Depends)"
dependedOn="$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")"
for library in libc6 libstdc++6 libopencv-core406 libopencv-imgproc406 libpng16-16 libx11-6 \
  libsdl2-2.0-0 procps; do
  grep -qxF "$library" <<<"$dependedOn" || fail "the package does not depend on $library: $depends"
done
passed "exactly the expected files; depends on $depends"

# Whatever fails, the machine is left without the package, as it was found.
removeIfInstalled() {
  if dpkg -s quorvane >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quorvane >/dev/null 2>&1 || true
  fi
}
atExit removeIfInstalled
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$scratch/install.log" 2>&1 ||
  fail "apt-get install failed: $(tail -n 5 "$scratch/install.log")"
mapfile -t installed < <(dpkg -L quorvane)
for file in /usr/bin/quorvane /usr/share/applications/quorvane.desktop \
  /usr/share/man/man6/quorvane.6.gz; do
  [ -f "$file" ] || fail "apt-get install did not put $file in place"
done
passed "apt-get install puts it in place"

# KWin lets Quorvane capture windows only through this entry: the program's absolute path, and
# the interface listed.
for line in "Exec=/usr/bin/quorvane" "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"; do
  grep -qxF "$line" /usr/share/applications/quorvane.desktop ||
    fail "the desktop entry lacks the line $line"
done
passed "the desktop entry names /usr/bin/quorvane and KWin's ScreenShot2 for window captures"

# GNOME Shell's extension answers the program it names alone, in each of its forms.
for uuid in quorvane@quorvane.org quorvane-legacy@quorvane.org; do
  metadata="/usr/share/gnome-shell/extensions/$uuid/metadata.json"
  python3 -c 'import json, sys
metadata = json.load(open(sys.argv[1]))
assert metadata["uuid"] == sys.argv[2], metadata["uuid"]
assert metadata["quorvane-executable"] == "/usr/bin/quorvane", metadata["quorvane-executable"]' \
    "$metadata" "$uuid" || fail "$metadata does not name $uuid and /usr/bin/quorvane"
done
passed "both forms of the GNOME Shell extension answer /usr/bin/quorvane alone"

# The user the desktop session belongs to, made for the check and removed after it.
user="quorvane-check-$$"
useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
removeUser() {
  pkill -KILL -u "$user" 2>/dev/null || true
  userdel "$user" 2>/dev/null || true
}
atExit removeUser
mkdir -m 700 "$scratch/home"
chown "$user:" "$scratch/home"
# What runs a command as that user, in place (the display is the one exported below): started
# in the background, $! is the command's own process.
asUser=(setpriv --reuid="$user" --regid="$user" --clear-groups env HOME="$scratch/home")

# The user's two Quorvane on one display, and three programs the action must leave alone:
# another user's Quorvane, and two of the user's own, one whose name only begins with
# "quorvane" and one whose command line names it.
startXServer "$scratch" 800x600x24
"${asUser[@]}" /usr/bin/quorvane 2>"$scratch/first.log" &
first=$!
"${asUser[@]}" /usr/bin/quorvane 2>"$scratch/second.log" &
second=$!
/usr/bin/quorvane 2>"$scratch/other-user.log" &
otherUsers=$!
cp "$(command -v sleep)" "$scratch/quorvane-helper"
"${asUser[@]}" "$scratch/quorvane-helper" 600 &
namesake=$!
"${asUser[@]}" bash -c 'exec -a quorvane sleep 600' &
renamed=$!
stopBystanders() { kill "$otherUsers" "$namesake" "$renamed" 2>/dev/null || true; }
atExit stopBystanders
sleep 3
for pid in "$first" "$second" "$otherUsers"; do
  [ "$(ps -o comm= -p "$pid")" = quorvane ] ||
    fail "an installed Quorvane did not start: $(cat "$scratch"/*.log)"
done
"${asUser[@]}" "$launcher" /usr/share/applications/quorvane.desktop stop ||
  fail "the stop action cannot be launched"
for pid in "$first" "$second"; do
  timeout 30 tail --pid="$pid" -f /dev/null || fail "a Quorvane still runs 30 s after the stop action"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "a Quorvane ended with status $status after the stop action"
done
for pid in "$otherUsers" "$namesake" "$renamed"; do
  kill -0 "$pid" 2>/dev/null || fail "the stop action ended a process it should have left alone"
done
passed "the desktop entry's stop action ends both of the user's Quorvane with status 0, and nothing else"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quorvane >"$scratch/remove.log" 2>&1 ||
  fail "apt-get remove failed: $(tail -n 5 "$scratch/remove.log")"
! dpkg -s quorvane >/dev/null 2>&1 || fail "dpkg still knows quorvane after apt-get remove"
for file in "${installed[@]}"; do
  # Folders other packages share stay; every file and the package's own folders go.
  if [ -e "$file" ] && { [ ! -d "$file" ] || [[ "$file" == */quorvane ]]; }; then
    fail "apt-get remove left $file behind"
  fi
done
passed "apt-get remove leaves nothing behind"
