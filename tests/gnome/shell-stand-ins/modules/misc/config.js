// GNOME Shell's misc/config.js, as the extension's test stands it in among the shell's
// resources: the version of the release the test stands in last.

export let PACKAGE_VERSION = "";

export function standIn(version) {
  PACKAGE_VERSION = version;
}
