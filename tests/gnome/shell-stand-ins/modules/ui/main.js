// GNOME Shell's ui/main.js, as the extension's test stands it in among the shell's resources:
// the layout manager and the overview of the shell the test stands in last.

export let layoutManager = null;
export let overview = null;

export function standIn(main) {
  ({layoutManager, overview} = main);
}
