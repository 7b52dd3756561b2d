// GNOME Shell's extensions/extension.js, as the extension's test stands it in among the shell's
// resources: the base class of an extension, made with the extension's metadata.

export class Extension {
  constructor(metadata) {
    this.metadata = metadata;
  }
}
