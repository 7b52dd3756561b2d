// Runs inside GNOME Shell for Quorvane: owns org.quorvane.Shell on the session bus, tells the
// one Quorvane it serves which window has the focus and where (on request and, unasked, each
// time the focus changes, that window moves or is resized, or the monitors change), and shows
// the overlay Quorvane draws: an image on the primary monitor above every window, which takes
// no input and which the shell keeps over full-screen windows too. Only the Quorvane
// executable named in the extension's metadata may call it.
//
// Written once for both forms of extension the shell loads: the file imports nothing and is
// handed every object of the shell and of GObject introspection it uses by the extension.js of
// each form. The older form (GNOME 43, 44) loads it as a script, whose top-level functions are
// its exports; the build appends an export of createService for the form of ES modules.

const quorvaneBusName = "org.quorvane.Shell";
const quorvanePath = "/org/quorvane/Shell";
const quorvaneInterfaceXml = `
<node>
  <interface name="org.quorvane.Shell">
    <method name="Attach"/>
    <method name="Foreground">
      <arg name="window" type="t" direction="out"/>
      <arg name="frame" type="(iiii)" direction="out"/>
      <arg name="buffer" type="(iiii)" direction="out"/>
      <arg name="screen" type="(iiii)" direction="out"/>
    </method>
    <signal name="ForegroundChanged">
      <arg name="window" type="t"/>
      <arg name="frame" type="(iiii)"/>
      <arg name="buffer" type="(iiii)"/>
      <arg name="screen" type="(iiii)"/>
    </signal>
    <method name="Present">
      <arg name="size" type="(ii)" direction="in"/>
      <arg name="area" type="(iiii)" direction="in"/>
      <arg name="pixels" type="h" direction="in"/>
    </method>
  </interface>
</node>`;

const accessDeniedError = "org.freedesktop.DBus.Error.AccessDenied";
const invalidArgsError = "org.freedesktop.DBus.Error.InvalidArgs";
const failedError = "org.freedesktop.DBus.Error.Failed";
const busyError = "org.quorvane.Shell.Error.Busy";
const notAttachedError = "org.quorvane.Shell.Error.NotAttached";

// Larger than any texture a GPU takes; a bigger overlay would only make the shell allocate
// gigabytes before failing.
const largestOverlaySide = 16384;

// An error that becomes the D-Bus error `name` of the call it ends.
function callError(name, message) {
  const error = new Error(message);
  error.dbusName = name;
  return error;
}

// shell: {Main, global, Clutter, Cogl, Gio, GioUnix, GLib, St, shellVersion, executable,
// areaRectangle}. GioUnix is GLib's namespace of the Unix streams where the shell's GLib has
// one (2.80 and later), null before. shellVersion is the shell's own (its misc/config.js's
// PACKAGE_VERSION), which tells how it takes the overlay's chrome. executable is the path of
// the one program allowed to call (the metadata's "quorvane-executable").
// areaRectangle(x, y, width, height) makes the rectangle that the shell's Clutter.Image.set_area
// takes, where the form knows its type; without it, or where the shell's image content has no
// set_area (GNOME 48 and later), the overlay's whole image is kept here and handed over whole
// on each Present.
// Returns {start, stop}: start exports the object and takes the name, stop undoes all of it.
function createService(shell) {
  const {Main, Gio, GLib} = shell;
  // Gio's own Unix streams are deprecated from GLib 2.80 on, and the shell warns of each use.
  const UnixInputStream = shell.GioUnix ? shell.GioUnix.InputStream : Gio.UnixInputStream;
  const display = shell.global.display;
  const overlay = createOverlay(shell);
  const connection = Gio.DBus.session;

  let exported = null;
  let nameId = 0;
  let stopped = false;
  // The caller served: its unique name on the bus, and the watch that tells when it leaves.
  let attached = null;
  let attachedWatch = 0;
  // The focused window and the ids of its signals that are followed.
  let followed = null;
  let followedSignals = [];
  const shellSignals = [];

  function rectangleOf(rectangle) {
    if (!rectangle) return [0, 0, 0, 0];
    return [rectangle.x, rectangle.y, rectangle.width, rectangle.height];
  }

  function foregroundValues() {
    const window = display.focus_window;
    return new GLib.Variant("(t(iiii)(iiii)(iiii))", [
      window ? window.get_id() : 0,
      rectangleOf(window ? window.get_frame_rect() : null),
      rectangleOf(window ? window.get_buffer_rect() : null),
      rectangleOf(Main.layoutManager.primaryMonitor),
    ]);
  }

  // Sent to the caller served alone: another program on the bus learns nothing of the focus.
  function announceForeground() {
    if (!attached) return;
    try {
      connection.emit_signal(attached, quorvanePath, quorvaneBusName, "ForegroundChanged",
                             foregroundValues());
    } catch (error) {
      console.warn(`Quorvane: cannot tell the focused window: ${error.message}`);
    }
  }

  function unfollow() {
    for (const id of followedSignals) {
      try {
        followed.disconnect(id);
      } catch (gone) {
        // A window the shell already dropped has no signal left to leave.
      }
    }
    followed = null;
    followedSignals = [];
  }

  function follow(window) {
    unfollow();
    if (!window) return;
    followed = window;
    followedSignals = [window.connect("position-changed", announceForeground),
                       window.connect("size-changed", announceForeground)];
  }

  function connectShell(emitter, signal, handler) {
    shellSignals.push([emitter, emitter.connect(signal, handler)]);
  }

  function forget() {
    if (attachedWatch) Gio.bus_unwatch_name(attachedWatch);
    attachedWatch = 0;
    attached = null;
    overlay.remove();
  }

  // The caller's process, through its process id on the bus, must be the executable itself:
  // the very file, whatever the path it was started by. Calls back with the verdict.
  function checkCaller(sender, verdict) {
    connection.call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", new GLib.Variant("(s)", [sender]),
        new GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, null, (bus, result) => {
          let allowed = false;
          try {
            const [pid] = bus.call_finish(result).deepUnpack();
            allowed = fileIdentity(`/proc/${pid}/exe`) === fileIdentity(shell.executable);
          } catch (error) {
            // A caller already gone, or a process whose executable cannot be read (another
            // user's), is not Quorvane.
          }
          verdict(allowed);
        });
  }

  function fileIdentity(path) {
    return Gio.File.new_for_path(path)
        .query_info("id::file", Gio.FileQueryInfoFlags.NONE, null)
        .get_attribute_string("id::file");
  }

  function answer(invocation, handler) {
    if (stopped) {
      invocation.return_dbus_error(failedError, "Quorvane's extension has been turned off");
      return;
    }
    try {
      handler();
    } catch (error) {
      if (error.dbusName) {
        invocation.return_dbus_error(error.dbusName, error.message);
        return;
      }
      console.warn(`Quorvane: a call failed: ${error.message}`);
      invocation.return_dbus_error(failedError, error.message);
    }
  }

  // Runs handler for a caller that is the Quorvane executable, refuses any other. The caller
  // served was checked when it attached, and unique names are never given again.
  function serve(invocation, handler) {
    const sender = invocation.get_sender();
    if (sender === attached) {
      answer(invocation, handler);
      return;
    }
    checkCaller(sender, (allowed) => {
      if (allowed)
        answer(invocation, handler);
      else
        invocation.return_dbus_error(accessDeniedError, "Only Quorvane may call this service");
    });
  }

  function attach(invocation) {
    const sender = invocation.get_sender();
    if (attached && attached !== sender)
      throw callError(busyError, "Another Quorvane is served already");
    if (!attached) {
      attached = sender;
      // A caller that left before it was answered is forgotten at once.
      attachedWatch = Gio.bus_watch_name_on_connection(connection, sender,
                                                       Gio.BusNameWatcherFlags.NONE, null,
                                                       () => forget());
    }
    invocation.return_value(null);
  }

  function present([[width, height], [x, y, areaWidth, areaHeight], handle], invocation) {
    const sender = invocation.get_sender();
    if (sender !== attached) {
      throw callError(attached ? busyError : notAttachedError,
                      attached ? "Another Quorvane is served" : "Attach comes first");
    }
    if (!(width > 0 && height > 0 && width <= largestOverlaySide && height <= largestOverlaySide))
      throw callError(invalidArgsError, `An overlay of ${width}x${height} cannot be made`);
    if (!(x >= 0 && y >= 0 && areaWidth >= 0 && areaHeight >= 0 && x + areaWidth <= width &&
          y + areaHeight <= height)) {
      throw callError(invalidArgsError, `The area ${areaWidth}x${areaHeight} at ${x},${y} ` +
                                            `is not inside ${width}x${height}`);
    }
    const pixels = readPixels(invocation.get_message().get_unix_fd_list(), handle,
                              areaWidth * areaHeight * 4);
    overlay.present(width, height, {x, y, width: areaWidth, height: areaHeight}, pixels);
    invocation.return_value(null);
  }

  // The first `count` bytes of the file the caller handed over, from its start whatever its
  // offset. A descriptor that cannot be sought (a pipe, a socket) is refused rather than read:
  // reading it could block the whole shell.
  function readPixels(files, handle, count) {
    if (!files || handle < 0 || handle >= files.get_length())
      throw callError(invalidArgsError, "No file of pixels came with the call");
    // The descriptor is rewound as it came: GNOME 48's GioUnix.InputStream has no get_fd.
    const fd = files.get(handle);
    const stream = new UnixInputStream({fd, close_fd: true});
    try {
      rewind(fd);
      const chunks = [];
      let read = 0;
      while (read < count) {
        const chunk = stream.read_bytes(count - read, null);
        if (chunk.get_size() === 0) break;
        chunks.push(chunk.toArray());
        read += chunk.get_size();
      }
      if (read < count)
        throw callError(invalidArgsError, `The file holds ${read} of the area's ${count} bytes`);
      if (chunks.length === 1) return chunks[0];
      const pixels = new Uint8Array(count);
      let offset = 0;
      for (const chunk of chunks) {
        pixels.set(chunk, offset);
        offset += chunk.length;
      }
      return pixels;
    } finally {
      stream.close(null);
    }
  }

  // GLib's channel tells what the descriptor is (a channel that cannot be sought asserts
  // rather than fails when asked to) and moves its offset.
  function rewind(fd) {
    let rewound = false;
    try {
      const channel = GLib.IOChannel.unix_new(fd);
      rewound = (channel.get_flags() & GLib.IOFlags.IS_SEEKABLE) !== 0 &&
                channel.seek_position(0, GLib.SeekType.SET) === GLib.IOStatus.NORMAL;
    } catch (error) {
      // Left unsought: refused below.
    }
    if (!rewound) throw callError(invalidArgsError, "The pixels are not in a file");
  }

  const methods = {
    AttachAsync: (parameters, invocation) => serve(invocation, () => attach(invocation)),
    ForegroundAsync: (parameters, invocation) =>
      serve(invocation, () => invocation.return_value(foregroundValues())),
    PresentAsync: (parameters, invocation) =>
      serve(invocation, () => present(parameters, invocation)),
  };

  function start() {
    exported = Gio.DBusExportedObject.wrapJSObject(quorvaneInterfaceXml, methods);
    exported.export(connection, quorvanePath);
    nameId = Gio.bus_own_name_on_connection(connection, quorvaneBusName,
                                            Gio.BusNameOwnerFlags.NONE, null, null);
    connectShell(display, "notify::focus-window", () => {
      follow(display.focus_window);
      announceForeground();
    });
    connectShell(Main.layoutManager, "monitors-changed", () => {
      overlay.place();
      announceForeground();
    });
    connectShell(Main.overview, "showing", () => overlay.setOverviewShown(true));
    connectShell(Main.overview, "hidden", () => overlay.setOverviewShown(false));
    overlay.setOverviewShown(Main.overview.visible);
    follow(display.focus_window);
  }

  function stop() {
    stopped = true;
    for (const [emitter, id] of shellSignals) emitter.disconnect(id);
    shellSignals.length = 0;
    unfollow();
    forget();
    if (nameId) Gio.bus_unown_name(nameId);
    nameId = 0;
    if (exported) exported.unexport();
    exported = null;
  }

  return {start, stop};
}

// The parameters of the overlay's chrome, as the shell of `shellVersion` takes them. The shell
// passes the pointer to the reactive actor under it, and the overlay's is not reactive: clicks
// reach the window below. Until GNOME 50 the shell also keeps an input region of its own for
// the X11 session, which chrome joins unless told not to; GNOME 50 has no such region and
// refuses the parameter that kept the overlay out of it.
function chromeParameters(shellVersion) {
  const release = Number.parseInt(shellVersion, 10);
  if (!(release > 0))
    throw new Error(`Quorvane: "${shellVersion}" is not a version of GNOME Shell`);
  const lastWithInputRegion = 49;
  return release > lastWithInputRegion ? {trackFullscreen: false}
                                       : {affectsInputRegion: false, trackFullscreen: false};
}

// The overlay: an actor on the primary monitor, above all windows and popups, that takes no
// input; made at the first Present and shown from then on, except while the overview is.
// Its image is `size` pixels of premultiplied BGRA, stretched over the monitor (one pixel to a
// pixel when size is the monitor's).
function createOverlay(shell) {
  const {Main, Clutter, Cogl, GLib, St} = shell;
  const chrome = chromeParameters(shell.shellVersion);
  const format = Cogl.PixelFormat.BGRA_8888_PRE;
  let actor = null;
  let content = null;
  let width = 0;
  let height = 0;
  // The whole image, kept where the content cannot take a part of it (see createService).
  let image = null;
  let overviewShown = false;

  function patchesArea() {
    return Boolean(shell.areaRectangle) && typeof content.set_area === "function";
  }

  // Until GNOME 48 the content is a Clutter.Image, whose set_bytes takes no Cogl context;
  // from 48 on it is the shell's own and takes the context first.
  function setWhole(pixels) {
    const bytes = new GLib.Bytes(pixels);
    if (typeof content.set_area === "function") {
      content.set_bytes(bytes, format, width, height, width * 4);
    } else {
      const cogl = shell.global.stage.context.get_backend().get_cogl_context();
      content.set_bytes(cogl, bytes, format, width, height, width * 4);
    }
  }

  function remake(newWidth, newHeight) {
    width = newWidth;
    height = newHeight;
    content = St.ImageContent.new_with_preferred_size(width, height);
    const transparent = new Uint8Array(width * height * 4);
    image = patchesArea() ? null : transparent;
    setWhole(transparent);
    actor.set_content(content);
  }

  function writeArea(area, pixels) {
    if (area.width === 0 || area.height === 0) return;
    if (patchesArea()) {
      content.set_area(pixels, format, shell.areaRectangle(area.x, area.y, area.width, area.height),
                       area.width * 4);
      return;
    }
    const row = area.width * 4;
    for (let y = 0; y < area.height; y++)
      image.set(pixels.subarray(y * row, (y + 1) * row), ((area.y + y) * width + area.x) * 4);
    setWhole(image);
  }

  function showIfDue() {
    if (actor) actor.visible = !overviewShown;
  }

  function place() {
    const monitor = Main.layoutManager.primaryMonitor;
    if (!actor || !monitor) return;
    actor.set_position(monitor.x, monitor.y);
    actor.set_size(monitor.width, monitor.height);
  }

  function present(newWidth, newHeight, area, pixels) {
    if (!actor) {
      // An actor the shell refused as chrome is not kept: each Present tries afresh, and
      // nothing is left on the stage.
      const made = new Clutter.Actor({reactive: false, visible: false});
      try {
        Main.layoutManager.addTopChrome(made, {...chrome});
      } catch (error) {
        made.destroy();
        throw error;
      }
      actor = made;
      place();
    }
    if (newWidth !== width || newHeight !== height) remake(newWidth, newHeight);
    writeArea(area, pixels);
    showIfDue();
  }

  function remove() {
    if (actor) {
      Main.layoutManager.removeChrome(actor);
      actor.destroy();
    }
    actor = null;
    content = null;
    image = null;
    width = height = 0;
  }

  function setOverviewShown(shown) {
    overviewShown = shown;
    showIfDue();
  }

  return {present, place, remove, setOverviewShown};
}
