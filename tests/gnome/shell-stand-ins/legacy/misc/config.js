// GNOME Shell's misc/config.js, as the extension's test stands it in for the shell's own import
// system: the version of the release the test stands in last.
/* exported PACKAGE_VERSION, standIn */

var PACKAGE_VERSION = "";

function standIn(version) {
  PACKAGE_VERSION = version;
}
