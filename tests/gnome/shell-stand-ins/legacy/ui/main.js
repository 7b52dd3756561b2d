// GNOME Shell's ui/main.js, as the extension's test stands it in for the shell's own import
// system: the layout manager and the overview the test made.
/* exported layoutManager, overview */

var layoutManager = globalThis.shellStandIns.layoutManager;
var overview = globalThis.shellStandIns.overview;
