// Lets Quorvane's tests look at and drive the GNOME Shell started for them: a screenshot of
// the whole stage, a click, the focused window, the overview. Tests only; it is never installed.
//
// The shell starts in the overview, where a new window does not take the focus: the extension
// leaves it once the shell has started, and only then takes its name on the session bus, which
// the tests wait for.
//
// Written once for both forms of extension the shell loads (legacy/ for GNOME 43 and 44,
// modules/ for 45 and later): the file imports nothing and is handed the shell's objects by the
// extension.js of each form. The older form loads it as a script, whose top-level functions are
// its exports; tools/lib/gnome.sh appends an export of createShellTest for the form of ES
// modules.

// The extension's object, which the shell enables and disables, given the shell's main module
// and the introspected libraries it uses.
/* exported createShellTest */
function createShellTest({Main, Clutter, Gio, GLib, Shell}) {
    const busName = 'org.quorvane.ShellTest';
    const objectPath = '/org/quorvane/ShellTest';
    const interfaceXml = `
    <node>
      <interface name="org.quorvane.ShellTest">
        <method name="Screenshot">
          <arg type="s" direction="in" name="path"/>
        </method>
        <method name="Click">
          <arg type="i" direction="in" name="x"/>
          <arg type="i" direction="in" name="y"/>
        </method>
        <method name="FocusedWindowTitle">
          <arg type="s" direction="out" name="title"/>
        </method>
        <method name="FocusedWindow">
          <arg type="t" direction="out" name="window"/>
          <arg type="(iiii)" direction="out" name="frame"/>
          <arg type="(iiii)" direction="out" name="buffer"/>
        </method>
        <method name="ActivateWindowTitled">
          <arg type="s" direction="in" name="title"/>
        </method>
        <method name="MoveWindowTitled">
          <arg type="s" direction="in" name="title"/>
          <arg type="i" direction="in" name="x"/>
          <arg type="i" direction="in" name="y"/>
        </method>
        <method name="ShowOverview"/>
        <method name="HideOverview"/>
      </interface>
    </node>`;

    // How long ShowOverview and HideOverview wait for the overview to get there.
    const overviewLimitMs = 10000;

    class ShellTest {
        constructor() {
            this._object = Gio.DBusExportedObject.wrapJSObject(interfaceXml, this);
        }

        // The stage as the user sees it, chrome above the windows included, into a PNG at `path`.
        ScreenshotAsync([path], invocation) {
            let stream;
            try {
                stream = Gio.File.new_for_path(path).replace(null, false,
                    Gio.FileCreateFlags.REPLACE_DESTINATION, null);
            } catch (error) {
                invocation.return_gerror(error);
                return;
            }
            new Shell.Screenshot().screenshot(false, stream, (shooter, result) => {
                try {
                    shooter.screenshot_finish(result);
                    stream.close(null);
                    invocation.return_value(null);
                } catch (error) {
                    invocation.return_gerror(error);
                }
            });
        }

        // A press and release of the left button at (x, y), as a mouse makes them.
        Click(x, y) {
            const now = GLib.get_monotonic_time();
            this._pointer.notify_absolute_motion(now, x, y);
            this._pointer.notify_button(now, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
            this._pointer.notify_button(now, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
        }

        FocusedWindowTitle() {
            return global.display.focus_window?.get_title() ?? '';
        }

        // Mutter's id of the focused window (0 for none), its frame and its buffer rectangles.
        FocusedWindow() {
            const window = global.display.focus_window;
            if (!window)
                return [0, [0, 0, 0, 0], [0, 0, 0, 0]];
            const rectangle = ({x, y, width, height}) => [x, y, width, height];
            return [window.get_id(), rectangle(window.get_frame_rect()),
                rectangle(window.get_buffer_rect())];
        }

        ActivateWindowTitledAsync([title], invocation) {
            const window = this._windowTitled(title, invocation);
            if (!window)
                return;
            Main.activateWindow(window);
            invocation.return_value(null);
        }

        // Moves the frame of the window of that title to (x, y), as a user dragging it does.
        MoveWindowTitledAsync([title, x, y], invocation) {
            const window = this._windowTitled(title, invocation);
            if (!window)
                return;
            window.move_frame(true, x, y);
            invocation.return_value(null);
        }

        _windowTitled(title, invocation) {
            const window = global.get_window_actors().map(actor => actor.meta_window)
                .find(candidate => candidate.get_title() === title);
            if (!window) {
                invocation.return_dbus_error('org.freedesktop.DBus.Error.InvalidArgs',
                    `No window is titled ${title}`);
            }
            return window;
        }

        ShowOverviewAsync(params, invocation) {
            this._overviewTo(true, invocation);
        }

        HideOverviewAsync(params, invocation) {
            this._overviewTo(false, invocation);
        }

        // Answers once the overview is shown (or hidden), or with an error if it is not within
        // the limit: the shell refuses to show it while something else holds the input.
        _overviewTo(shown, invocation) {
            const overview = Main.overview;
            if (overview.visible === shown && !overview.animationInProgress) {
                invocation.return_value(null);
                return;
            }
            let signal = 0, timeout = 0;
            const answer = error => {
                overview.disconnect(signal);
                if (timeout)
                    GLib.source_remove(timeout);
                if (error)
                    invocation.return_dbus_error('org.quorvane.ShellTest.Error.Timeout', error);
                else
                    invocation.return_value(null);
            };
            signal = overview.connect(shown ? 'shown' : 'hidden', () => answer(null));
            timeout = GLib.timeout_add(GLib.PRIORITY_DEFAULT, overviewLimitMs, () => {
                timeout = 0;
                answer(`The overview was not ${shown ? 'shown' : 'hidden'} in time`);
                return GLib.SOURCE_REMOVE;
            });
            if (shown)
                overview.show();
            else
                overview.hide();
        }

        enable() {
            const seat = Clutter.get_default_backend().get_default_seat();
            this._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
            // A headless shell has no input device of its own: with a keyboard, its windows are
            // told when they have the keyboard focus, as on a desktop.
            this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
            this._object.export(Gio.DBus.session, objectPath);
            if (Main.layoutManager._startingUp) {
                this._startedSignal = Main.layoutManager.connect('startup-complete',
                    () => this._leaveOverview());
            } else {
                this._leaveOverview();
            }
        }

        _leaveOverview() {
            if (!Main.overview.visible) {
                this._ownName();
                return;
            }
            this._hiddenSignal = Main.overview.connect('hidden', () => {
                Main.overview.disconnect(this._hiddenSignal);
                this._hiddenSignal = 0;
                this._ownName();
            });
            Main.overview.hide();
        }

        _ownName() {
            this._nameId = Gio.bus_own_name(Gio.BusType.SESSION, busName,
                Gio.BusNameOwnerFlags.NONE, null, null, null);
        }

        disable() {
            if (this._startedSignal)
                Main.layoutManager.disconnect(this._startedSignal);
            if (this._hiddenSignal)
                Main.overview.disconnect(this._hiddenSignal);
            this._startedSignal = this._hiddenSignal = 0;
            if (this._nameId)
                Gio.bus_unown_name(this._nameId);
            this._nameId = 0;
            this._object.unexport();
            this._pointer = null;
            this._keyboard = null;
        }
    }

    return new ShellTest();
}
