// Quorvane's extension as GNOME Shell 45 and later load one: an ES module whose default export
// the shell makes and enables. The service itself is in service.js, shared with the older form.
//
// The overlay's image is handed over whole on each Present here: from GNOME 48 on the shell's
// image content has no set_area, and this form does not build the rectangle that set_area
// takes in the shells before.

import Clutter from "gi://Clutter";
import Cogl from "gi://Cogl";
import Gio from "gi://Gio";
import GLib from "gi://GLib";
import St from "gi://St";

import * as Config from "resource:///org/gnome/shell/misc/config.js";
import * as Main from "resource:///org/gnome/shell/ui/main.js";
import {Extension} from "resource:///org/gnome/shell/extensions/extension.js";

import {createService} from "./service.js";

// GLib 2.80 moved Gio's Unix streams to a namespace of their own; the GLib of GNOME 45 has none.
const GioUnix = await import("gi://GioUnix").then((module) => module.default, () => null);

export default class QuorvaneExtension extends Extension {
  enable() {
    this._service = createService({
      Main,
      global,
      Clutter,
      Cogl,
      Gio,
      GioUnix,
      GLib,
      St,
      shellVersion: Config.PACKAGE_VERSION,
      executable: this.metadata["quorvane-executable"],
    });
    this._service.start();
  }

  disable() {
    this._service.stop();
    this._service = null;
  }
}
