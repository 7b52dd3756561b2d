#!/usr/bin/env bash
# The KWin parts of the Wayland backend on a real KWin (headless, with Xwayland), through
# kwin_probe: the active window and its frame reported as they change, the damage of the active
# window reported while it redraws and none while it is still or not active, calls from anyone
# but KWin refused, a capture of the frame's size showing the window, a capture refused with one
# clear line when no desktop entry names the program, and the script gone from KWin at exit.
# Usage: kwin_session.sh PROBE WORK_FOLDER
set -euo pipefail
probe="$1"
work="$2"
# shellcheck source-path=SCRIPTDIR/../../tools source=SCRIPTDIR/../../tools/lib.sh
source "$(dirname "$0")/../../tools/lib.sh"
rm -rf "$work"
mkdir -p "$work"

failures=0
pass() { echo "ok - $1"; }
fail() {
  echo "not ok - $1" >&2
  failures=$((failures + 1))
}
check() {  # DESCRIPTION COMMAND...
  if "${@:2}" >/dev/null; then pass "$1"; else fail "$1"; fi
}

# Waits up to 20 s for a line of FILE that matches the extended REGEX, and holds no EXCLUDED
# text, then prints the last such line.
awaitLine() {  # FILE REGEX [EXCLUDED]
  local deadline=$((SECONDS + 20)) line=""
  while :; do
    line="$(grep -E "$2" "$1" 2>/dev/null | grep -vF "${3:-no line holds this}" | tail -n 1)" ||
      true
    [ -z "$line" ] || break
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
  echo "$line"
}

# Waits up to 20 s until the watch's last report of the active window matches the extended
# REGEX and holds no EXCLUDED text, then prints it.
awaitActive() {  # REGEX [EXCLUDED]
  local deadline=$((SECONDS + 20)) line=""
  until grep -E "$1" <<<"$line" | grep -qvF "${2:-no line holds this}"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
    line="$(grep -E '^(active|none)' "$work/watch.log" | tail -n 1)" || true
  done
  echo "$line"
}

# How much the watch's count of damages grows over SECONDS.
damagesOver() {  # SECONDS
  local before after
  before="$(grep '^damages ' "$work/watch.log" | tail -n 1 | cut -d ' ' -f 2)"
  sleep "$1"
  after="$(grep '^damages ' "$work/watch.log" | tail -n 1 | cut -d ' ' -f 2)"
  echo $((after - before))
}

# Waits up to 20 s for FILE to hold more than COUNT lines that are exactly LINE.
awaitMore() {  # FILE LINE COUNT
  local deadline=$((SECONDS + 20))
  until [ "$(grep -cx "$2" "$1")" -gt "$3" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Whether the pixel at X,Y of each IMAGE is a grey between black and white.
isGrey() {  # IMAGE X Y [-a IMAGE X Y]...
  local level
  level="$(convert "$1" -format "%[fx:round(255 * p{$2,$3}.r)]" info:)"
  [ "$level" -gt 64 ] && [ "$level" -lt 250 ] || return 1
  [ $# -le 3 ] || isGrey "${@:5}"
}

callKwin() {  # PATH METHOD [ARGUMENT...]
  gdbus call --session --dest org.kde.KWin --object-path "$1" --method "$2" "${@:3}"
}

# Runs a script inside KWin, as a user's script would run: from a file, loaded and started.
runKwinScript() {  # NAME SOURCE
  printf '%s\n' "$2" >"$work/$1.js"
  callKwin /Scripting org.kde.kwin.Scripting.loadScript "$work/$1.js" "$1" >/dev/null
  callKwin /Scripting org.kde.kwin.Scripting.start >/dev/null
}

scriptLoaded() {  # NAME
  [ "$(callKwin /Scripting org.kde.kwin.Scripting.isScriptLoaded "$1")" = "(true,)" ]
}

# KWin lets the probe capture: a desktop entry names it, in the data folder KWin starts with.
mkdir -p "$work/data/applications"
cat >"$work/data/applications/quorvane-kwin-probe.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Quorvane KWin probe
Exec=$probe
NoDisplay=true
X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2
DESKTOP
startKwin "$work" "$work/data"

# --- The active window and its frame -------------------------------------------------------

runOnDesktop "$work/terminal.log" weston-terminal
"$probe" watch >"$work/watch.log" 2>"$work/watch.err" &
watchPid=$!
ready="$(awaitLine "$work/watch.log" '^ready ')" || {
  cat "$work/watch.err" >&2
  exit 1
}
read -r _ busName scriptName <<<"$ready"
terminal="$(awaitLine "$work/watch.log" '^active ')" || true
check "a Wayland client's activation is reported with its frame" \
  grep -Eq '^active \{[0-9a-f-]{36}\} -?[0-9]+ -?[0-9]+ [1-9][0-9]* [1-9][0-9]*$' <<<"$terminal"
read -r _ terminalId _ _ width height <<<"$terminal"
# weston-terminal may size itself again once its fonts are loaded: its frame counts once two
# reports half a second apart agree.
settled="$terminal"
for _ in 1 2 3 4 5 6 7 8 9 10; do
  sleep 0.5
  latest="$(grep -E "^active $terminalId " "$work/watch.log" | tail -n 1)"
  [ "$latest" != "$settled" ] || break
  settled="$latest"
done
read -r _ _ _ _ width height <<<"$settled"
check "the script is loaded while the watch runs" scriptLoaded "$scriptName"
check "the script's file is gone once KWin has read it" \
  test -z "$(find "$XDG_RUNTIME_DIR" -name 'quorvane-foreground-*')"

runKwinScript quorvane-test-move "
var window = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
var frame = window.frameGeometry;
window.frameGeometry = {x: 123, y: 77, width: frame.width, height: frame.height};"
check "a move of the active window is reported with the new frame" \
  awaitLine "$work/watch.log" "^active $terminalId 123 77 $width $height\$"

# weston-terminal draws its own frame, grey, and its own shadow around it, in the buffer KWin
# renders: the capture must hold the frame alone, its grey edges at the image's edges.
"$probe" capture "$work/terminal.png" >"$work/terminal-capture.log" 2>&1 || true
check "a Wayland window is captured in its frame's size" \
  grep -qx "captured $terminalId $width $height" "$work/terminal-capture.log"
if [ -e "$work/terminal.png" ]; then
  check "its capture holds the frame without the shadow around it" \
    isGrey "$work/terminal.png" 0 $((height / 2)) -a "$work/terminal.png" $((width - 1)) \
    $((height / 2)) -a "$work/terminal.png" $((width / 2)) $((height - 1))
fi

# --- Calls from anyone but KWin -------------------------------------------------------------

callQuorvane() {  # METHOD [ARGUMENT...]
  gdbus call --session --dest "$busName" --object-path /org/quorvane/Foreground \
    --method "org.quorvane.Foreground.$1" "${@:2}" 2>&1
}
refusedNone="$(callQuorvane NoActiveWindow || true)"
refusedWindow="$(callQuorvane ActiveWindow "'{00000000-0000-0000-0000-000000000000}'" 0.0 0.0 \
  10.0 10.0 || true)"
check "another process's report is refused" \
  grep -q AccessDenied <<<"$refusedNone$refusedWindow"
sleep 0.5
check "and changes nothing" test "$(grep -E '^(active|none)' "$work/watch.log" | tail -n 1)" = \
  "active $terminalId 123 77 $width $height"

# --- Another window, and its capture ------------------------------------------------------

runOnDesktop "$work/xmessage.log" xmessage -bg red -fg red -geometry 320x240+500+300 \
  "Quorvane test"
xmessageLine="$(awaitLine "$work/watch.log" '^active ' "$terminalId")" || true
check "an X11 window's activation is reported" test -n "$xmessageLine"
read -r _ xmessageId _ _ xmessageWidth xmessageHeight <<<"$xmessageLine"

"$probe" capture "$work/capture.png" >"$work/capture.log" 2>"$work/capture.err" || true
captured="$(grep '^captured ' "$work/capture.log" || true)"
check "the active window is captured" test -n "$captured"
[ -n "$captured" ] || cat "$work/capture.err" >&2
check "the capture is of the window reported" grep -q "^captured $xmessageId " <<<"$captured"
if [ -e "$work/capture.png" ]; then
  check "the capture has the frame's size" \
    test "$(identify -format '%w %h' "$work/capture.png")" = "$xmessageWidth $xmessageHeight"
  # The window is red all over but for its decoration, if KWin draws one.
  redShare="$(convert "$work/capture.png" -fuzz 10% -fill black +opaque red -fill white \
    -opaque red -format '%[fx:mean]' info:)"
  check "the capture shows the window's own red ($redShare of it)" \
    awk -v share="$redShare" 'BEGIN { exit !(share > 0.6) }'
fi

# --- The active window's damage -------------------------------------------------------------

# xmessage draws once; then the count stands still.
sleep 1
check "a still window reports no damage over 2 s" test "$(damagesOver 2)" -eq 0

runOnDesktop "$work/xterm.log" xterm -e sh -c 'while :; do date; sleep 0.3; done'
xtermLine="$(awaitActive '^active ' "$xmessageId")" || true
check "a redrawing X11 window's activation is reported" test -n "$xtermLine"
sleep 1
redraws="$(damagesOver 4)"
echo "# a terminal that prints a line every 0.3 s: $redraws damages in 4 s"
check "a window that redraws reports its damage" test "$redraws" -ge 4

runKwinScript quorvane-test-activate "
var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < windows.length; ++i) {
  if (String(windows[i].internalId) !== '$xmessageId') continue;
  if (workspace.activeWindow !== undefined) workspace.activeWindow = windows[i];
  else workspace.activeClient = windows[i];
}"
check "the still window, active again, is reported" awaitActive "^active $xmessageId "
sleep 1
check "the damage of a redrawing window that is not active goes unreported" \
  test "$(damagesOver 2)" -eq 0
check "while it redraws" kill -0 "$startedPid"

# --- A program no desktop entry names -----------------------------------------------------

cp "$probe" "$work/unlisted-probe"
if "$work/unlisted-probe" capture "$work/refused.png" >/dev/null 2>"$work/refused.err"; then
  fail "a program without a desktop entry is refused the capture"
else
  check "a refused capture says, in one line, which desktop entry to install" \
    test "$(wc -l <"$work/refused.err")" -eq 1 -a \
    -n "$(grep -F "Exec=$work/unlisted-probe and X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2" "$work/refused.err")"
fi
check "and writes no image" test ! -e "$work/refused.png"

# --- No window, and the end -----------------------------------------------------------------

noneBefore="$(grep -cx none "$work/watch.log" || true)"
stopDesktop
check "no active window is reported once the windows are gone" \
  awaitMore "$work/watch.log" none "$noneBefore"

kill -TERM "$watchPid"
watchStatus=0
wait "$watchPid" || watchStatus=$?
check "the watch ends with status 0 on SIGTERM" test "$watchStatus" -eq 0
check "and says it stopped" grep -qx stopped "$work/watch.log"
check "and its script is no longer loaded in KWin" eval "! scriptLoaded $scriptName"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; logs in $work" >&2
  exit 1
fi
