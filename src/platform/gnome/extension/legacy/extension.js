// Quorvane's extension as GNOME Shell 43 and 44 load one: a script that the shell imports with
// its own import system, whose init() returns what the shell enables and disables. The service
// itself is in service.js, shared with the form of ES modules.
/* exported init */

const {Clutter, Cogl, Gio, GLib, St, cairo} = imports.gi;
const Config = imports.misc.config;
const Main = imports.ui.main;

// GLib 2.80 moved Gio's Unix streams to a namespace of their own, which these shells' GLib may
// not have yet.
function unixStreams() {
  try {
    return imports.gi.GioUnix;
  } catch (missing) {
    return null;
  }
}

class QuorvaneExtension {
  // extension: what the shell knows of this extension, its metadata and its own imports.
  constructor(extension) {
    this._extension = extension;
    this._service = null;
  }

  enable() {
    this._service = this._extension.imports.service.createService({
      Main,
      global,
      Clutter,
      Cogl,
      Gio,
      GioUnix: unixStreams(),
      GLib,
      St,
      shellVersion: Config.PACKAGE_VERSION,
      executable: this._extension.metadata["quorvane-executable"],
      // These shells' Clutter.Image.set_area takes a cairo rectangle: a Present then sends
      // the changed area alone to the texture.
      areaRectangle: (x, y, width, height) => new cairo.RectangleInt({x, y, width, height}),
    });
    this._service.start();
  }

  disable() {
    this._service.stop();
    this._service = null;
  }
}

function init(extension) {
  return new QuorvaneExtension(extension);
}
