// The test extension as GNOME Shell 45 and later load one: an ES module whose default export
// the shell makes, enables and disables.

import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Shell from 'gi://Shell';

import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {createShellTest} from './shell_test.js';

export default class ShellTestExtension extends Extension {
    enable() {
        this._test = createShellTest({Main, Clutter, Gio, GLib, Shell});
        this._test.enable();
    }

    disable() {
        this._test.disable();
        this._test = null;
    }
}
