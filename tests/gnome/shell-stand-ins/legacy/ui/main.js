// GNOME Shell's ui/main.js, as the extension's test stands it in for the shell's own import
// system: the layout manager and the overview of the shell the test stands in last.
/* exported layoutManager, overview, standIn */

var layoutManager = null;
var overview = null;

function standIn(main) {
  layoutManager = main.layoutManager;
  overview = main.overview;
}
