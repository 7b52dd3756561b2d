# What the scripts under tools/ and tests/ share, sourced by each of them, in parts by job
# (tools/lib/):
#   packages.sh     the Debian packages each task needs, and installMissing
#   builds.sh       the builds by preset, the program's among them
#   exit.sh         the clean-up when the script ends (atExit)
#   desktop.sh      the programs run on a desktop, whichever, and the wait for a daemon
#   x11-desktop.sh  a virtual X desktop: Xvfb, and openbox on it
#   compositor.sh   the start every Wayland compositor on a virtual screen shares
#   kwin.sh         KWin headless on a virtual screen
#   roots.sh        Debian roots of later releases, and commands run inside one
#   gnome.sh        GNOME Shell headless on a virtual monitor, on this machine or in a root
#   wine.sh         a Wine prefix of the script's own
# Defines variables and functions only; the script that sources it sets the shell's options.
# quorvaneRoot is for the scripts that source it, hence SC2034.
# shellcheck shell=bash disable=SC2034 source-path=SCRIPTDIR

quorvaneRoot="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# shellcheck source=lib/packages.sh
source "$quorvaneRoot/tools/lib/packages.sh"
# shellcheck source=lib/builds.sh
source "$quorvaneRoot/tools/lib/builds.sh"
# shellcheck source=lib/exit.sh
source "$quorvaneRoot/tools/lib/exit.sh"
# shellcheck source=lib/desktop.sh
source "$quorvaneRoot/tools/lib/desktop.sh"
# shellcheck source=lib/x11-desktop.sh
source "$quorvaneRoot/tools/lib/x11-desktop.sh"
# shellcheck source=lib/compositor.sh
source "$quorvaneRoot/tools/lib/compositor.sh"
# shellcheck source=lib/kwin.sh
source "$quorvaneRoot/tools/lib/kwin.sh"
# shellcheck source=lib/roots.sh
source "$quorvaneRoot/tools/lib/roots.sh"
# shellcheck source=lib/gnome.sh
source "$quorvaneRoot/tools/lib/gnome.sh"
# shellcheck source=lib/wine.sh
source "$quorvaneRoot/tools/lib/wine.sh"
