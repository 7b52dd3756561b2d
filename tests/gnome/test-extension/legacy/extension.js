// The test extension as GNOME Shell 43 and 44 load one: a script imported with the shell's own
// import system, whose init() returns what the shell enables and disables.
/* exported init */

const {Clutter, Gio, GLib, Shell} = imports.gi;
const Main = imports.ui.main;

function init(extension) {
    return extension.imports.shell_test.createShellTest({Main, Clutter, Gio, GLib, Shell});
}
