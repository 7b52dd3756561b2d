#!/usr/bin/env bash
# Quorvane under Wine on a virtual X screen, judged from screenshots of the whole screen:
#
#   tests/windows/e2e.sh BUILD_DIR OUTPUT_DIR
#
# BUILD_DIR holds quorvane.exe and the test's own programs: quorvane_test_window.exe,
# quorvane_with_test_window.exe (quorvane.exe's sources with the test window on a thread of
# its own) and quorvane_probe.exe. The screenshots land in OUTPUT_DIR. Runs on the X display
# in DISPLAY and in the Wine prefix in WINEPREFIX when they are set; otherwise makes both,
# and removes them.
#
# Wine cannot hand a device context to another process, so its PrintWindow captures nothing
# of another program's window: quorvane.exe itself is checked for what it shows and how it
# ends, and the copy with the test window inside shows the picture being placed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=SCRIPTDIR/wine_test.sh
source "$here/wine_test.sh"
startWineTest "$1" "$2"
screenshot() { import -window root "$output/$1.png"; }
testClass=quorvaneTestWindow
started=$SECONDS

checkResourceTable() {
  # Exactly these resources, nothing more: the picture and the sound by the identifiers the
  # code looks them up with, the icon group with its four images, the manifest; in the
  # languages the resource script gives.
  local expected actual
  expected="$(sort <<'EOF'
--type='PNG' --name=102 --language=1031
--type='WAVE' --name=101 --language=1031
--type=14 --name=103 --language=1031
--type=3 --name=1 --language=1031
--type=3 --name=2 --language=1031
--type=3 --name=3 --language=1031
--type=3 --name=4 --language=1031
--type=24 --name=1 --language=1033
EOF
)"
  actual="$(wrestool -l "$build/quorvane.exe" | sed 's/ \[.*//' | sort)"
  echo "$actual"
  [ "$actual" = "$expected" ] ||
    fail "quorvane.exe's resources differ from the expected set:$(diff <(echo "$expected") <(echo "$actual") | grep '^[<>]')"
  passed "resource table"
}

# The test window is the foreground window and has the keyboard focus: Quorvane never takes
# either from the window the user works in.
checkFocus() {
  local focus
  focus="$(probe focus)"
  [ "$focus" = "$testClass $testClass" ] ||
    fail "$1: the foreground window and the focus are $focus, not the test window"
  passed "$1: the test window is the foreground window and has the keyboard focus"
}

# Starts a program and waits for its overlay; sets `program` to the Wine process. What the
# program says (Wine's sound drivers included) goes to a log.
startQuorvane() {
  wine "$build/$1" >"$output/${1%.exe}.log" 2>&1 &
  program=$!
  probe wait-window quorvaneWindow 60 || fail "$1: the overlay window did not show"
  probe overlay || fail "$1: the overlay is not as made"
}

# The overlay covers the triangles' middles; the window underneath gets a click there all the
# same.
checkClickThrough() {
  local x y underneath
  while read -r x y; do
    underneath="$(probe window-at "$x" "$y")"
    [ "$underneath" = "$testClass" ] || fail "$1: WindowFromPoint($x, $y) gives $underneath"
  done < <(probe centres)
  passed "$1: WindowFromPoint over the triangles gives the test window"
}

# WM_QUIT posted to the overlay's thread from outside ends the program with exit code 0.
checkQuit() {
  local exitCode=0
  probe quit || fail "$1: cannot post WM_QUIT to the overlay's thread"
  timeout 30 tail --pid="$program" -f /dev/null || fail "$1 still runs 30 s after WM_QUIT"
  wait "$program" || exitCode=$?
  [ "$exitCode" -eq 0 ] || fail "$1 ended with exit code $exitCode"
  passed "$1: WM_QUIT ends it with exit code 0"
}

echo "== quorvane.exe"
checkResourceTable
wine "$build/quorvane_test_window.exe" >"$output/quorvane_test_window.log" 2>&1 &
testWindow=$!
probe wait-window "$testClass" 60 || fail "the test window did not show"
sleep 1
screenshot before
probe judge "$output/before.png" bare || fail "the test window does not show its triangles"
checkFocus "before quorvane.exe starts"
startQuorvane quorvane.exe
checkFocus "quorvane.exe: once the overlay shows"
# The overlay shows before the renderer has made it white, and so see-through: on a busy
# machine that takes a while.
seeThrough=false
for _ in $(seq 30); do
  sleep 1
  screenshot running
  if probe judge "$output/running.png" any; then
    seeThrough=true
    break
  fi
done
$seeThrough || fail "quorvane.exe: the overlay hides the desktop or the test window"
passed "quorvane.exe: the overlay's white is see-through on the window and the desktop"
checkClickThrough quorvane.exe
checkQuit quorvane.exe
kill "$testWindow" 2>/dev/null || true
wait "$testWindow" 2>/dev/null || true

echo "== quorvane_with_test_window.exe"
startQuorvane quorvane_with_test_window.exe
checkFocus "quorvane_with_test_window.exe: once the overlay shows"
covered=false
for _ in $(seq 30); do
  kill -0 "$program" 2>/dev/null || fail "quorvane_with_test_window.exe ended early"
  screenshot picture
  if probe judge "$output/picture.png" covered; then
    covered=true
    break
  fi
  sleep 1
done
$covered || fail "no picture on each triangle after 30 screenshots"
passed "a picture on each triangle, the white around them see-through on the window and the desktop"
checkFocus "after the first picture"
checkClickThrough quorvane_with_test_window.exe
# The triangles go: the pictures go with them, the overlay redrawn from the back buffer.
probe show-triangles 0 || fail "the test window cannot hide its triangles"
gone=false
for _ in $(seq 20); do
  screenshot gone
  if probe judge "$output/gone.png" blank; then
    gone=true
    break
  fi
  sleep 1
done
$gone || fail "pictures stay after their triangles have gone"
passed "the pictures leave when their triangles do"
checkQuit quorvane_with_test_window.exe
echo "Wine end-to-end test passed in $((SECONDS - started)) s; screenshots in $output"
