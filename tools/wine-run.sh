#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly: the emulator of the Windows build's tests.
# Uses the Wine prefix named by WINEPREFIX (tools/build-windows.sh makes a fresh one per run).
# Runs once per test and per test listing, and needs nothing of tools/lib.sh.
set -euo pipefail
export WINEDEBUG=-all
# No dialogs offering to install Mono or Gecko into a new prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
