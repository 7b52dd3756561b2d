// GNOME Shell's ui/main.js, as the extension's test stands it in among the shell's resources:
// the layout manager and the overview the test made.

export const {layoutManager, overview} = globalThis.shellStandIns;
