// Quorvane's GNOME Shell extension under gjs, in one of its two forms, against stand-ins of the
// shell's objects (the display and its windows, the layout manager, the overview, the overlay's
// actor and image content, as each release that loads the form has them), on the session bus of
// dbus-run-session. Its callers are connections of this process, so their executable is gjs's;
// a service told another executable refuses them. The form's extension.js is enabled too, with
// the shell's ui/main.js, misc/config.js (and for ES modules extensions/extension.js) stood in.
// Usage: dbus-run-session -- gjs -m extension_test.js legacy|modules EXTENSION_FOLDER STAND_INS
// where STAND_INS is the folder of the older form's stand-ins or the resource file of the
// modules'.

import Gio from "gi://Gio";
import GLib from "gi://GLib";
import System from "system";

// This GLib's Unix streams (loadUnixStreams): from 2.80 on, Gio's own are deprecated and warned
// of.
let UnixInputStream = null;
let UnixOutputStream = null;

const [form, extensionFolder, standIns] = ARGV;
const ownExecutable = GLib.file_read_link("/proc/self/exe");
const busName = "org.quorvane.Shell";
const objectPath = "/org/quorvane/Shell";

// --- A small runner --------------------------------------------------------------------------

const tests = [];
function test(name, body) {
  tests.push({name, body});
}

function assertEqual(actual, expected, what) {
  const actualText = JSON.stringify(actual);
  const expectedText = JSON.stringify(expected);
  if (actualText !== expectedText)
    throw new Error(`${what}:\n  got      ${actualText}\n  expected ${expectedText}`);
}

function assertPixels(actual, expected, what) {
  const wrong = expected.findIndex((value, index) => actual[index] !== value);
  if (actual.length !== expected.length || wrong >= 0) {
    throw new Error(`${what}: ${actual.length} bytes for ${expected.length}, first wrong ` +
                    `byte ${wrong}: ${actual[wrong]} for ${expected[wrong]}`);
  }
}

function delay(ms) {
  return new Promise((resolve) => GLib.timeout_add(GLib.PRIORITY_DEFAULT, ms, () => {
    resolve();
    return GLib.SOURCE_REMOVE;
  }));
}

async function waitUntil(condition, what) {
  for (let waited = 0; !condition(); waited += 10) {
    if (waited > 5000) throw new Error(`Waited 5 s in vain for ${what}`);
    await delay(10);
  }
}

// --- Stand-ins of the shell ------------------------------------------------------------------

// A GObject's or a shell object's signals: connect, disconnect, and here emit.
class Emitter {
  constructor() {
    this.handlers = new Map();
    this.lastId = 0;
  }
  connect(signal, handler) {
    this.handlers.set(++this.lastId, {signal, handler});
    return this.lastId;
  }
  disconnect(id) {
    if (!this.handlers.delete(id)) throw new Error(`No handler ${id} to disconnect`);
  }
  emit(signal) {
    for (const {signal: name, handler} of [...this.handlers.values()])
      if (name === signal) handler(this);
  }
}

// A Meta.Window: its id, its frame and its buffer (the frame with the client's shadow around).
class Window extends Emitter {
  constructor(id, frame, margin = 0) {
    super();
    this.id = id;
    this.place(frame, margin);
  }
  place([x, y, width, height], margin = 0) {
    this.frame = {x, y, width, height};
    this.buffer = {x: x - margin, y: y - margin, width: width + 2 * margin,
                   height: height + 2 * margin};
  }
  get_id() {
    return this.id;
  }
  get_frame_rect() {
    return this.frame;
  }
  get_buffer_rect() {
    return this.buffer;
  }
}

// A Clutter.Actor as the overlay uses it.
class Actor {
  constructor(properties) {
    Object.assign(this, {x: 0, y: 0, width: 0, height: 0, visible: true, content: null},
                  properties);
    this.destroyed = false;
  }
  set_position(x, y) {
    Object.assign(this, {x, y});
  }
  set_size(width, height) {
    Object.assign(this, {width, height});
  }
  set_content(content) {
    this.content = content;
  }
  destroy() {
    this.destroyed = true;
  }
}

const bgraPremultiplied = 0x1b3;
const coglContext = {name: "the stage's Cogl context"};

// The texture an image content holds, as whole images and areas replace parts of it.
class Texture {
  constructor(shell, width, height) {
    Object.assign(this, {shell, preferredWidth: width, preferredHeight: height});
    this.pixels = null;
    this.wholeUploads = 0;
  }
  setWhole(bytes, format, width, height, stride) {
    assertEqual([format, stride, bytes.get_size()],
                [bgraPremultiplied, width * 4, height * width * 4],
                "the whole image's format, row stride and size");
    Object.assign(this, {width, height, pixels: bytes.toArray().slice()});
    this.wholeUploads++;
  }
}

// GNOME 43 to 47: the content is a Clutter.Image, whose set_bytes takes no Cogl context and
// which replaces an area with set_area.
class ClutterImageContent extends Texture {
  static new_with_preferred_size(width, height) {
    return new ClutterImageContent(null, width, height);
  }
  set_bytes(...args) {
    this.setWhole(...args);
  }
  set_area(data, format, area, stride) {
    assertEqual([format, stride], [bgraPremultiplied, area.width * 4],
                "the area's format and stride");
    if (area.x + area.width > this.width || area.y + area.height > this.height)
      throw new Error("An area outside the texture");
    for (let y = 0; y < area.height; y++) {
      this.pixels.set(data.subarray(y * stride, (y + 1) * stride),
                      ((area.y + y) * this.width + area.x) * 4);
    }
  }
}

// GNOME 48 and later: the shell's own content, whose set_bytes takes the Cogl context first.
class ShellImageContent extends Texture {
  static new_with_preferred_size(width, height) {
    return new ShellImageContent(null, width, height);
  }
  set_bytes(cogl, ...args) {
    if (cogl !== coglContext) throw new TypeError("set_bytes takes the Cogl context first");
    this.setWhole(...args);
  }
}

// The parameters the shell's layout manager takes for chrome, with their defaults. Until
// GNOME 50 chrome joins the input region the shell keeps for the X11 session unless told not
// to; GNOME 50 has no such region.
const chromeWithInputRegion = {trackFullscreen: false, affectsStruts: false,
                               affectsInputRegion: true};
const chromeWithoutInputRegion = {trackFullscreen: false, affectsStruts: false};

// The releases the extension is tried on: the form each loads, its image content, what that
// form hands the service, the chrome parameters its layout manager takes and the GioUnix of its
// GLib (none before 2.80; GLib 2.84's streams have their descriptor as a property alone).
const releases = [
  {version: "43.9", form: "legacy", content: ClutterImageContent,
   areaRectangle: (x, y, width, height) => ({x, y, width, height}),
   chrome: chromeWithInputRegion, gioUnix: false},
  {version: "45.5", form: "modules", content: ClutterImageContent, chrome: chromeWithInputRegion,
   gioUnix: false},
  {version: "48.7", form: "modules", content: ShellImageContent, chrome: chromeWithInputRegion,
   gioUnix: "without methods of the streams' own"},
  {version: "50.5", form: "modules", content: ShellImageContent, chrome: chromeWithoutInputRegion,
   gioUnix: "whole"},
];
const loadedReleases = releases.filter((release) => release.form === form);

// The chrome's parameters merged into the defaults, as the shell's misc/params.js parse does:
// a parameter the release does not know is an error.
function parseChrome(parameters, defaults) {
  for (const name in parameters)
    if (!(name in defaults)) throw new Error(`Unrecognized parameter "${name}"`);
  return {...defaults, ...parameters};
}

// A stream of GLib 2.84's GioUnix: what it inherits, but none of the methods of its own.
function withoutOwnMethods(stream) {
  return new Proxy(stream, {
    get(target, name) {
      if (name === "get_fd" || name === "get_close_fd" || name === "set_close_fd") return undefined;
      const value = Reflect.get(target, name);
      return typeof value === "function" ? value.bind(target) : value;
    },
  });
}

// Gio and GioUnix as a shell whose GLib has GioUnix sees them: Gio's own Unix streams are
// deprecated there and the shell warns of each use, which here fails.
function gioOf(release) {
  if (!release.gioUnix) return {Gio, GioUnix: null};
  const deprecated = new Proxy(Gio, {
    get(target, name) {
      if (name === "UnixInputStream")
        throw new Error("Gio.UnixInputStream has been moved to GioUnix.InputStream");
      return Reflect.get(target, name);
    },
  });
  const InputStream = function(properties) {
    const stream = new UnixInputStream(properties);
    return release.gioUnix === "whole" ? stream : withoutOwnMethods(stream);
  };
  return {Gio: deprecated, GioUnix: {InputStream}};
}

const primaryMonitor = {x: 0, y: 0, width: 1280, height: 800};

// The shell of `release`: the objects the service reaches, the overlay's chrome as the layout
// manager holds it (with the parameters parsed), and what the service is handed.
function makeShell(release = loadedReleases[0], executable = ownExecutable) {
  const display = new Emitter();
  display.focus_window = null;
  const chrome = [];
  // Every actor the service made, on the stage or not.
  const actors = [];
  const layoutManager = Object.assign(new Emitter(), {
    primaryMonitor: {...primaryMonitor},
    addTopChrome(actor, parameters) {
      chrome.push({actor, parameters: parseChrome(parameters, release.chrome)});
    },
    removeChrome(actor) {
      const index = chrome.findIndex((entry) => entry.actor === actor);
      if (index < 0) throw new Error("Removing chrome that was never added");
      chrome.splice(index, 1);
    },
  });
  const overview = Object.assign(new Emitter(), {visible: false});
  const global = {
    display,
    stage: {context: {get_backend: () => ({get_cogl_context: () => coglContext})}},
  };
  return {
    display, layoutManager, overview, chrome, actors,
    focus(window) {
      display.focus_window = window;
      display.emit("notify::focus-window");
    },
    handed: {
      Main: {layoutManager, overview},
      global,
      Clutter: {
        Actor: function(properties) {
          actors.push(new Actor(properties));
          return actors.at(-1);
        },
      },
      Cogl: {PixelFormat: {BGRA_8888_PRE: bgraPremultiplied}},
      ...gioOf(release),
      GLib,
      St: {ImageContent: release.content},
      shellVersion: release.version,
      executable,
      areaRectangle: release.areaRectangle,
    },
    // What the stand-ins still hold of the service.
    leftovers() {
      const windows = [display.focus_window].filter(Boolean);
      return [display, layoutManager, overview, ...windows]
          .map((emitter) => emitter.handlers.size)
          .concat(chrome.length);
    },
  };
}

// --- The bus ---------------------------------------------------------------------------------

function newCaller() {
  return new Promise((resolve, reject) => Gio.DBusConnection.new_for_address(
      GLib.getenv("DBUS_SESSION_BUS_ADDRESS"),
      Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
          Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
      null, null, (source, result) => {
        try {
          resolve(Gio.DBusConnection.new_for_address_finish(result));
        } catch (error) {
          reject(error);
        }
      }));
}

function busCall(connection, destination, path, iface, method, parameters, files = null) {
  return new Promise((resolve, reject) => connection.call_with_unix_fd_list(
      destination, path, iface, method, parameters, null, Gio.DBusCallFlags.NONE, 5000, files,
      null, (source, result) => {
        try {
          const [reply] = connection.call_with_unix_fd_list_finish(result);
          resolve(reply.deepUnpack());
        } catch (error) {
          reject(error);
        }
      }));
}

function call(caller, method, parameters = null, files = null) {
  return busCall(caller, busName, objectPath, busName, method, parameters, files);
}

async function errorOf(promise) {
  try {
    await promise;
  } catch (error) {
    return Gio.DBusError.get_remote_error(error) ?? error.message;
  }
  return "no error";
}

async function nameOwned(connection) {
  const [owned] = await busCall(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameHasOwner",
                                new GLib.Variant("(s)", [busName]));
  return owned;
}

async function waitForName(connection, owned) {
  for (let waited = 0; (await nameOwned(connection)) !== owned; waited += 10) {
    if (waited > 5000) throw new Error(`${busName} was ${owned ? "never taken" : "kept"}`);
    await delay(10);
  }
}

// The ForegroundChanged signals a caller receives, as their values.
function listen(caller) {
  const heard = [];
  caller.signal_subscribe(null, busName, "ForegroundChanged", objectPath, null,
                          Gio.DBusSignalFlags.NONE,
                          (...args) => heard.push(args[5].deepUnpack()));
  return heard;
}

// A file of `bytes`, written through the very descriptor handed over, which leaves its offset
// at the end, as a writer's may be: the service is to read from the start.
function pixelFile(bytes) {
  const [fd, path] = GLib.file_open_tmp("quorvane-pixels-XXXXXX");
  GLib.unlink(path);
  new UnixOutputStream({fd, close_fd: false}).write_all(bytes, null);
  return Gio.UnixFDList.new_from_array([fd]);
}

function present(caller, [width, height], area, bytes) {
  return call(caller, "Present", new GLib.Variant("((ii)(iiii)h)", [[width, height], area, 0]),
              pixelFile(bytes));
}

// --- The service, as a test runs it ----------------------------------------------------------

let createService = null;
// What each test leaves to be undone when it ends, last first.
const cleanups = [];

function endTest() {
  for (const cleanup of cleanups.splice(0).reverse()) {
    try {
      cleanup();
    } catch (done) {
      // Undone by the test itself.
    }
  }
}

async function connectCaller() {
  const caller = await newCaller();
  cleanups.push(() => caller.close_sync(null));
  return caller;
}

// A started service on stand-ins, and callers of this process, once it owns its name.
async function startService(shell, callerCount = 1) {
  const service = createService(shell.handed);
  service.start();
  cleanups.push(() => service.stop());
  const callers = [];
  for (let i = 0; i < callerCount; i++) callers.push(await connectCaller());
  await waitForName(callers[0], true);
  return {service, callers};
}

// Bytes 0..n-1 of a counting pattern that starts at `seed`, a different picture per seed.
function pattern(count, seed) {
  return Uint8Array.from({length: count}, (unused, index) => (index * 7 + seed) % 251);
}

// The overlay's image, worked out apart from the service: transparent, then each area in turn.
function expectedImage(width, height, areas) {
  const image = new Uint8Array(width * height * 4);
  for (const [[x, y, areaWidth, areaHeight], bytes] of areas) {
    for (let row = 0; row < areaHeight; row++) {
      image.set(bytes.subarray(row * areaWidth * 4, (row + 1) * areaWidth * 4),
                ((y + row) * width + x) * 4);
    }
  }
  return image;
}

// --- Foreground ------------------------------------------------------------------------------

test("Foreground: the focused window's id, frame and buffer and the primary monitor; zeros " +
         "with no window focused", async () => {
  const shell = makeShell();
  const {callers: [caller]} = await startService(shell);
  assertEqual(await call(caller, "Foreground"),
              [0, [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 1280, 800]], "with no window focused");
  shell.focus(new Window(7, [100, 50, 640, 480], 12));
  assertEqual(await call(caller, "Foreground"),
              [7, [100, 50, 640, 480], [88, 38, 664, 504], [0, 0, 1280, 800]], "a window");
  // Ids as large as Mutter's 64-bit ids get, short of what a double holds exactly.
  shell.focus(new Window(2 ** 40 + 3, [-20, 0, 300, 200]));
  assertEqual((await call(caller, "Foreground"))[0], 2 ** 40 + 3, "a large id");
});

test("ForegroundChanged goes to the attached caller alone, on each focus change, each move " +
         "or resize of the focused window and each change of the monitors", async () => {
  const shell = makeShell();
  const {callers: [attached, other]} = await startService(shell, 2);
  const a = new Window(1, [0, 0, 100, 100]);
  const b = new Window(2, [10, 20, 300, 200], 5);
  shell.focus(a);
  const heard = listen(attached);
  const overheard = listen(other);
  await call(attached, "Attach");
  shell.focus(b);
  b.place([15, 20, 300, 200], 5);
  b.emit("position-changed");
  b.place([15, 20, 320, 210], 5);
  b.emit("size-changed");
  a.place([1, 1, 100, 100]);
  a.emit("position-changed");
  shell.layoutManager.primaryMonitor = {x: 0, y: 0, width: 1920, height: 1080};
  shell.layoutManager.emit("monitors-changed");
  shell.focus(null);
  b.emit("position-changed");
  await waitUntil(() => heard.length >= 5, "five signals");
  // Whatever the service sent the other caller came before its answer to this call.
  await call(other, "Foreground");
  assertEqual(heard, [
    [2, [10, 20, 300, 200], [5, 15, 310, 210], [0, 0, 1280, 800]],
    [2, [15, 20, 300, 200], [10, 15, 310, 210], [0, 0, 1280, 800]],
    [2, [15, 20, 320, 210], [10, 15, 330, 220], [0, 0, 1280, 800]],
    [2, [15, 20, 320, 210], [10, 15, 330, 220], [0, 0, 1920, 1080]],
    [0, [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 1920, 1080]],
  ], "the attached caller's signals");
  assertEqual(overheard, [], "the other caller's signals");
  assertEqual([a.handlers.size, b.handlers.size], [0, 0], "handlers left on windows not focused");
});

// --- Who may call ----------------------------------------------------------------------------

test("Every call from a process that is not the executable is refused; the executable is " +
         "known by its file, not the path it is named by", async () => {
  const otherExecutable = GLib.find_program_in_path("dbus-run-session");
  const shell = makeShell(undefined, otherExecutable);
  const {callers: [caller]} = await startService(shell);
  const denied = "org.freedesktop.DBus.Error.AccessDenied";
  assertEqual([await errorOf(call(caller, "Attach")),
               await errorOf(call(caller, "Foreground")),
               await errorOf(present(caller, [2, 2], [0, 0, 1, 1], pattern(4, 1)))],
              [denied, denied, denied], "Attach, Foreground and Present");
  assertEqual(shell.chrome.length, 0, "the overlays made");
  endTest();

  const folder = GLib.dir_make_tmp("quorvane-executable-XXXXXX");
  const link = `${folder}/quorvane`;
  Gio.File.new_for_path(link).make_symbolic_link(ownExecutable, null);
  try {
    const {callers: [allowed]} = await startService(makeShell(undefined, link));
    await call(allowed, "Attach");
  } finally {
    GLib.unlink(link);
    GLib.rmdir(folder);
  }
});

test("A second caller is busy while the first is attached and on the bus; when the first " +
         "leaves, its overlay goes and the second is served", async () => {
  const shell = makeShell();
  const {callers: [first, second]} = await startService(shell, 2);
  assertEqual(await errorOf(present(first, [2, 2], [0, 0, 1, 1], pattern(4, 1))),
              "org.quorvane.Shell.Error.NotAttached", "a Present before Attach");
  await call(first, "Attach");
  await call(first, "Attach");
  await present(first, [4, 4], [0, 0, 2, 2], pattern(16, 1));
  const busy = "org.quorvane.Shell.Error.Busy";
  assertEqual([await errorOf(call(second, "Attach")),
               await errorOf(present(second, [4, 4], [0, 0, 1, 1], pattern(4, 2)))],
              [busy, busy], "the second caller's Attach and Present");
  const [{actor}] = shell.chrome;
  first.close_sync(null);
  await waitUntil(() => shell.chrome.length === 0, "the overlay to go");
  assertEqual(actor.destroyed, true, "the overlay's actor destroyed");
  await call(second, "Attach");
  await present(second, [4, 4], [1, 1, 1, 1], pattern(4, 3));
  assertPixels(shell.chrome[0].actor.content.pixels,
               expectedImage(4, 4, [[[1, 1, 1, 1], pattern(4, 3)]]),
               "the second caller's overlay, made afresh");
});

// --- Present ---------------------------------------------------------------------------------

for (const release of loadedReleases) {
  test(`GNOME ${release.version}: each area lands where it belongs and the rest stays; a new ` +
           "size starts afresh, transparent", async () => {
    const shell = makeShell(release);
    const {callers: [caller]} = await startService(shell);
    await call(caller, "Attach");
    const areas = [[[1, 1, 2, 2], pattern(16, 1)],
                   [[0, 2, 4, 1], pattern(16, 2)],
                   [[3, 0, 1, 3], pattern(12, 3)],
                   [[0, 0, 0, 0], pattern(0, 4)]];
    const presented = [];
    for (const area of areas) {
      await present(caller, [4, 3], ...area);
      presented.push(area);
      assertPixels(shell.chrome[0].actor.content.pixels, expectedImage(4, 3, presented),
                   `the image after the area ${area[0]}`);
    }
    const content = shell.chrome[0].actor.content;
    assertEqual([content.width, content.height], [4, 3], "the image's size");
    if (release.areaRectangle)
      assertEqual(content.wholeUploads, 1, "whole images handed over where areas would do");

    const wholeArea = [[0, 0, 3, 2], pattern(24, 5)];
    await present(caller, [3, 2], ...wholeArea);
    const remade = shell.chrome[0].actor.content;
    assertEqual([remade !== content, remade.width, remade.height], [true, 3, 2],
                "the image made afresh at the new size");
    assertPixels(remade.pixels, expectedImage(3, 2, [wholeArea]), "the image at the new size");
    await present(caller, [5, 2], [4, 1, 1, 1], pattern(4, 6));
    assertPixels(shell.chrome[0].actor.content.pixels,
                 expectedImage(5, 2, [[[4, 1, 1, 1], pattern(4, 6)]]),
                 "a wider image, transparent but for its one area");
    assertEqual(shell.chrome.length, 1, "overlays on the stage");
  });
}

test("Present refuses an area outside the overlay, a file shorter than the area and a " +
         "descriptor that is no file, and leaves the overlay as it was", async () => {
  const shell = makeShell();
  const {callers: [caller]} = await startService(shell);
  await call(caller, "Attach");
  const first = [[1, 1, 2, 2], pattern(16, 1)];
  await present(caller, [4, 4], ...first);
  const invalid = "org.freedesktop.DBus.Error.InvalidArgs";
  const cases = [
    ["an area past the right edge", [4, 4], [3, 0, 2, 1], pattern(8, 2)],
    ["an area past the bottom", [4, 4], [0, 2, 1, 3], pattern(12, 2)],
    ["an area left of the overlay", [4, 4], [-1, 0, 1, 1], pattern(4, 2)],
    ["an area of negative width", [4, 4], [2, 0, -1, 1], pattern(4, 2)],
    ["an empty overlay", [0, 4], [0, 0, 0, 0], pattern(0, 2)],
    ["an overlay wider than any texture", [100000, 4], [0, 0, 1, 1], pattern(4, 2)],
    ["a file a byte short", [4, 4], [0, 0, 2, 2], pattern(15, 2)],
    ["an empty file", [4, 4], [0, 0, 1, 1], pattern(0, 2)],
  ];
  for (const [what, size, area, bytes] of cases)
    assertEqual(await errorOf(present(caller, size, area, bytes)), invalid, what);

  // A pipe nothing is written to: reading it would block the shell.
  const writer = Gio.Subprocess.new(["sleep", "60"], Gio.SubprocessFlags.STDOUT_PIPE);
  const pipe = new Gio.UnixFDList();
  pipe.append(writer.get_stdout_pipe().fd);
  const pipeError = await errorOf(call(
      caller, "Present", new GLib.Variant("((ii)(iiii)h)", [[4, 4], [0, 0, 1, 1], 0]), pipe));
  writer.force_exit();
  assertEqual(pipeError, invalid, "a pipe");
  assertEqual(await errorOf(call(caller, "Present",
                                 new GLib.Variant("((ii)(iiii)h)", [[4, 4], [0, 0, 1, 1], 0]))),
              invalid, "no file at all");

  assertEqual(shell.chrome.length, 1, "overlays on the stage");
  assertPixels(shell.chrome[0].actor.content.pixels, expectedImage(4, 4, [first]),
               "the overlay after the refusals");
});

// --- The overlay on the stage ----------------------------------------------------------------

for (const release of loadedReleases) {
  test(`GNOME ${release.version}: the overlay lies on the primary monitor above the windows, ` +
           "takes no input, ignores full-screen windows, is hidden while the overview is shown " +
           "and follows the primary monitor", async () => {
    const shell = makeShell(release);
    shell.overview.visible = true;
    const {callers: [caller]} = await startService(shell);
    await call(caller, "Attach");
    assertEqual(shell.chrome.length, 0, "an overlay before the first Present");
    await present(caller, [1280, 800], [0, 0, 1, 1], pattern(4, 1));
    const [{actor, parameters}] = shell.chrome;
    // Where the shell has no input region of its own, an actor that is not reactive is all.
    assertEqual([actor.reactive, parameters.affectsInputRegion ?? false,
                 parameters.trackFullscreen, parameters.affectsStruts],
                [false, false, false, false],
                "the actor's reactivity, and whether the chrome joins the input region, follows " +
                    "full-screen windows and makes struts");
    assertEqual([actor.x, actor.y, actor.width, actor.height, actor.visible],
                [0, 0, 1280, 800, false], "the overlay while the overview is shown");
    shell.overview.emit("hidden");
    assertEqual(actor.visible, true, "shown once the overview is hidden");
    shell.overview.emit("showing");
    assertEqual(actor.visible, false, "hidden as the overview is shown");
    shell.overview.emit("hidden");
    shell.layoutManager.primaryMonitor = {x: 1920, y: 0, width: 2560, height: 1440};
    shell.layoutManager.emit("monitors-changed");
    assertEqual([actor.x, actor.y, actor.width, actor.height, actor.visible],
                [1920, 0, 2560, 1440, true], "the overlay on the new primary monitor");
  });
}

test("A Present whose chrome the shell refuses fails and leaves no actor behind; the next " +
         "Present makes the overlay afresh", async () => {
  const release = loadedReleases.at(-1);
  // A layout manager that knows none of the parameters, then the release's own.
  const changing = {...release, chrome: {}};
  const shell = makeShell(changing);
  const {callers: [caller]} = await startService(shell);
  await call(caller, "Attach");
  assertEqual(await errorOf(present(caller, [4, 4], [0, 0, 1, 1], pattern(4, 1))),
              "org.freedesktop.DBus.Error.Failed", "a Present the shell's chrome refuses");
  assertEqual([shell.chrome.length, shell.actors.map((actor) => actor.destroyed)], [0, [true]],
              "the chrome and the actors made after the refusal");
  changing.chrome = release.chrome;
  await present(caller, [4, 4], [0, 0, 1, 1], pattern(4, 2));
  assertEqual([shell.chrome.length, shell.chrome[0].actor === shell.actors[1]], [1, true],
              "the overlay made by the next Present");
  assertPixels(shell.chrome[0].actor.content.pixels,
               expectedImage(4, 4, [[[0, 0, 1, 1], pattern(4, 2)]]), "the overlay's image");
});

test("A service told a version that is no GNOME Shell's is refused as it is made", async () => {
  const {handed} = makeShell();
  for (const shellVersion of [undefined, "", "unknown", "0.1"]) {
    let refusal = "none";
    try {
      createService({...handed, shellVersion});
    } catch (error) {
      refusal = error.message;
    }
    assertEqual(refusal, `Quorvane: "${shellVersion}" is not a version of GNOME Shell`,
                `the refusal of ${JSON.stringify(shellVersion)}`);
  }
});

test("stop leaves nothing behind: not the name, the object, the overlay nor a signal handler",
     async () => {
  const shell = makeShell();
  const window = new Window(3, [0, 0, 10, 10]);
  shell.focus(window);
  const {service, callers: [caller, observer]} = await startService(shell, 2);
  await call(caller, "Attach");
  await present(caller, [4, 4], [0, 0, 1, 1], pattern(4, 1));
  const [{actor}] = shell.chrome;
  service.stop();
  assertEqual(shell.leftovers(), [0, 0, 0, 0, 0], "handlers on the display, the layout " +
              "manager, the overview and the focused window, and chrome");
  assertEqual(actor.destroyed, true, "the overlay's actor destroyed");
  await waitForName(observer, false);
  assertEqual(await errorOf(busCall(observer, busName, objectPath, busName, "Foreground", null)),
              "org.freedesktop.DBus.Error.ServiceUnknown", "a call after stop");
  const again = createService(shell.handed);
  again.start();
  cleanups.push(() => again.stop());
  await waitForName(observer, true);
  assertEqual(await errorOf(call(observer, "Attach")), "no error", "a service started afresh");
  again.stop();
});

// --- The form's extension.js -----------------------------------------------------------------

// The form's extension.js, loaded with the stand-ins of the shell's own files.
async function loadExtensionModule() {
  if (form === "legacy") {
    imports.searchPath.unshift(standIns);
    return {
      make: (metadata) => imports.extension.init({metadata, imports}),
      standIn: (main, version) => {
        imports.ui.main.standIn(main);
        imports.misc.config.standIn(version);
      },
    };
  }
  Gio.Resource.load(standIns)._register();
  const {default: QuorvaneExtension} = await import(`file://${extensionFolder}/extension.js`);
  const main = await import("resource:///org/gnome/shell/ui/main.js");
  const config = await import("resource:///org/gnome/shell/misc/config.js");
  return {
    make: (metadata) => new QuorvaneExtension(metadata),
    standIn: (shellMain, version) => {
      main.standIn(shellMain);
      config.standIn(version);
    },
  };
}

test(`The ${form} form's extension.js, on each release that loads it, serves the executable ` +
         "its metadata names on the shell's objects, and disable undoes enable", async () => {
  const metadataFile = Gio.File.new_for_path(`${extensionFolder}/metadata.json`);
  const metadata = JSON.parse(new TextDecoder().decode(metadataFile.load_contents(null)[1]));
  assertEqual(Object.keys(metadata).sort(),
              ["description", "name", "quorvane-executable", "shell-version", "uuid"],
              "the metadata's keys");
  const {make, standIn} = await loadExtensionModule();
  for (const release of loadedReleases) {
    const what = `GNOME ${release.version}`;
    assertEqual(metadata["shell-version"].includes(release.version.split(".")[0]), true,
                `${what} among the metadata's shell versions ${metadata["shell-version"]}`);
    const shell = makeShell(release);
    standIn(shell.handed.Main, release.version);
    globalThis.global = shell.handed.global;
    const extension = make({...metadata, "quorvane-executable": ownExecutable});
    extension.enable();
    cleanups.push(() => extension.disable());
    const caller = await connectCaller();
    await waitForName(caller, true);
    shell.focus(new Window(5, [10, 10, 200, 100]));
    await call(caller, "Attach");
    assertEqual(await call(caller, "Foreground"),
                [5, [10, 10, 200, 100], [10, 10, 200, 100], [0, 0, 1280, 800]],
                `Foreground on ${what}`);
    extension.disable();
    await waitForName(caller, false);
    assertEqual(shell.leftovers(), [0, 0, 0, 0, 0],
                `what the stand-ins of ${what} hold after disable`);
    endTest();
  }
});

// --- Running ---------------------------------------------------------------------------------

async function loadService() {
  if (form === "legacy") {
    imports.searchPath.unshift(extensionFolder);
    return imports.service.createService;
  }
  return (await import(`file://${extensionFolder}/service.js`)).createService;
}

async function loadUnixStreams() {
  const GioUnix = await import("gi://GioUnix").then((module) => module.default, () => null);
  UnixInputStream = GioUnix ? GioUnix.InputStream : Gio.UnixInputStream;
  UnixOutputStream = GioUnix ? GioUnix.OutputStream : Gio.UnixOutputStream;
}

async function runTests() {
  await loadUnixStreams();
  createService = await loadService();
  let failed = 0;
  for (const {name, body} of tests) {
    try {
      await body();
      print(`ok - ${name}`);
    } catch (error) {
      failed++;
      printerr(`not ok - ${name}\n${error.stack ? `${error.message}\n${error.stack}` : error}`);
    } finally {
      endTest();
    }
  }
  return failed;
}

const loop = new GLib.MainLoop(null, false);
let failures = 1;
runTests().then((failed) => {
  failures = failed;
}, (error) => printerr(`${error.message}\n${error.stack}`)).finally(() => loop.quit());
loop.run();
print(failures === 0 ? `all ${tests.length} passed` : `${failures} of ${tests.length} failed`);
System.exit(failures === 0 ? 0 : 1);
