# A Wine prefix of a script's own, gone when the script ends. Part of tools/lib.sh, which
# sources it.
# shellcheck shell=bash

# Makes a fresh Wine prefix and exports WINEPREFIX; when the script ends, every Wine process of
# the prefix ends and the prefix goes, with the folder of wineserver's socket, named after it.
makeWinePrefix() {
  WINEPREFIX="$(mktemp -d /tmp/quorvane-wine.XXXXXX)"
  export WINEPREFIX
  winePrefixMade="$WINEPREFIX"
  atExit removeWinePrefix
}
removeWinePrefix() {
  wineserver -k 2>/dev/null || true
  # wineserver keeps its socket in /tmp/wine-*/server-DEVICE-INODE of the prefix.
  local server
  server="server-$(stat -c %D "$winePrefixMade")-$(printf %x "$(stat -c %i "$winePrefixMade")")"
  rm -rf "$winePrefixMade" /tmp/wine-*/"$server"
  rmdir /tmp/wine-* 2>/dev/null || true
}
