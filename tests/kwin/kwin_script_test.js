// The KWin script against stand-ins of KWin's workspace, in both of its flavours: Plasma 6's
// (activeWindow, windowActivated, frameGeometryChanged(oldGeometry), damaged(window)) and
// KWin 5.27's (activeClient, clientActivated, frameGeometryChanged(client, oldGeometry),
// damaged(window, region)).
// Usage: node kwin_script_test.js SCRIPT

"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const test = require("node:test");
const vm = require("node:vm");

const scriptSource = fs.readFileSync(process.argv[2], "utf8");
const service = ":1.42";

// A Qt signal as scripts see it: connect, disconnect, and here emit.
class Signal {
  constructor() {
    this.slots = [];
  }
  connect(slot) {
    this.slots.push(slot);
  }
  disconnect(slot) {
    const index = this.slots.indexOf(slot);
    if (index < 0) throw new Error("not connected");
    this.slots.splice(index, 1);
  }
  emit(...args) {
    for (const slot of [...this.slots]) slot(...args);
  }
}

// KWin hands a QUuid to scripts; it becomes the "{...}" string once turned into a string.
class Uuid {
  constructor(text) {
    this.text = text;
  }
  toString() {
    return this.text;
  }
}

// Moves the frame, and the buffer with it by as much.
function place(window, frame) {
  const old = window.frameGeometry;
  window.frameGeometry = frame;
  const buffer = window.bufferGeometry;
  if (buffer === undefined) return;
  window.bufferGeometry = {x: buffer.x + frame.x - old.x, y: buffer.y + frame.y - old.y,
                           width: buffer.width + frame.width - old.width,
                           height: buffer.height + frame.height - old.height};
}

// A flavour of KWin's scripting: how it names the active window and its activation signal,
// and which arguments its windows' frameGeometryChanged and damaged carry.
function flavour(activeName, activatedName, geometryArguments, damageArguments) {
  return {
    makeWorkspace: (active) => ({[activeName]: active, [activatedName]: new Signal()}),
    activate: (workspace, window) => {
      workspace[activeName] = window;
      workspace[activatedName].emit(window);
    },
    move: (window, frame) => {
      const old = window.frameGeometry;
      place(window, frame);
      window.frameGeometryChanged.emit(...geometryArguments(window, old));
    },
    damage: (window) => window.damaged.emit(...damageArguments(window)),
  };
}

const flavours = {
  "Plasma 6": flavour("activeWindow", "windowActivated", (window, old) => [old],
                      (window) => [window]),
  "KWin 5.27": flavour("activeClient", "clientActivated", (window, old) => [window, old],
                       (window) => [window, {x: 0, y: 0, width: 8, height: 8}]),
};

// A window drawn by its client with a shadow of `margin` pixels around its frame; a window
// without a buffer geometry of its own (margin undefined) has a buffer that is its frame.
function makeWindow(id, x, y, width, height, margin) {
  const window = {
    internalId: new Uuid(id),
    frameGeometry: {x, y, width, height},
    frameGeometryChanged: new Signal(),
    damaged: new Signal(),
  };
  if (margin !== undefined)
    window.bufferGeometry = {x: x - margin, y: y - margin, width: width + 2 * margin,
                             height: height + 2 * margin};
  return window;
}

// Runs the script as KWin would, with the service's name put in, and records its D-Bus calls
// as [method, ...arguments].
function startScript(workspace) {
  const calls = [];
  const callDBus = (destination, path, iface, method, ...args) => {
    assert.equal(destination, service);
    assert.equal(path, "/org/quorvane/Foreground");
    assert.equal(iface, "org.quorvane.Foreground");
    calls.push([method, ...args]);
  };
  const source = scriptSource.replace('"QUORVANE_SERVICE"', JSON.stringify(service));
  vm.runInNewContext(source, {workspace, callDBus});
  return calls;
}

const idA = "{0b5c1a0e-0000-4000-8000-00000000000a}";
const idB = "{0b5c1a0e-0000-4000-8000-00000000000b}";

for (const [name, flavour] of Object.entries(flavours)) {
  test.describe(name, () => {
    test.it("reports the window active at start, then each move of it", () => {
      const a = makeWindow(idA, 10, 20, 300, 200, 10);
      const calls = startScript(flavour.makeWorkspace(a));
      flavour.move(a, {x: 15.5, y: 20, width: 310, height: 190});
      assert.deepEqual(calls, [
        ["ActiveWindow", idA, 10, 20, 300, 200, 0, 10, 320, 220],
        ["ActiveWindow", idA, 15.5, 20, 310, 190, 5.5, 10, 330, 210],
      ]);
    });

    test.it("follows activation: the new window's moves count, the old one's do not", () => {
      const a = makeWindow(idA, 0, 0, 100, 100);
      const b = makeWindow(idB, 50, 60, 400, 300);
      const workspace = flavour.makeWorkspace(a);
      const calls = startScript(workspace);
      flavour.activate(workspace, b);
      flavour.move(a, {x: 1, y: 1, width: 100, height: 100});
      flavour.move(b, {x: 70, y: 80, width: 400, height: 300});
      flavour.activate(workspace, a);
      flavour.move(b, {x: 0, y: 0, width: 10, height: 10});
      assert.deepEqual(calls, [
        ["ActiveWindow", idA, 0, 0, 100, 100, 0, 0, 100, 100],
        ["ActiveWindow", idB, 50, 60, 400, 300, 50, 60, 400, 300],
        ["ActiveWindow", idB, 70, 80, 400, 300, 70, 80, 400, 300],
        ["ActiveWindow", idA, 1, 1, 100, 100, 1, 1, 100, 100],
      ]);
      assert.equal(b.frameGeometryChanged.slots.length, 0);
      assert.equal(a.frameGeometryChanged.slots.length, 1);
    });

    test.it("reports the damage of the active window alone, and none of a window it left", () => {
      const a = makeWindow(idA, 0, 0, 100, 100);
      const b = makeWindow(idB, 50, 60, 400, 300);
      const workspace = flavour.makeWorkspace(a);
      const calls = startScript(workspace);
      flavour.damage(a);
      flavour.damage(a);
      flavour.activate(workspace, b);
      flavour.damage(a);
      flavour.damage(b);
      flavour.activate(workspace, null);
      flavour.damage(a);
      flavour.damage(b);
      assert.deepEqual(calls, [
        ["ActiveWindow", idA, 0, 0, 100, 100, 0, 0, 100, 100],
        ["Damaged", idA],
        ["Damaged", idA],
        ["ActiveWindow", idB, 50, 60, 400, 300, 50, 60, 400, 300],
        ["Damaged", idB],
        ["NoActiveWindow"],
      ]);
      assert.equal(a.damaged.slots.length, 0);
      assert.equal(b.damaged.slots.length, 0);
    });

    test.it("says when no window is active, and then reports no move", () => {
      const a = makeWindow(idA, 0, 0, 100, 100);
      const workspace = flavour.makeWorkspace(null);
      const calls = startScript(workspace);
      flavour.activate(workspace, a);
      flavour.activate(workspace, null);
      flavour.move(a, {x: 5, y: 5, width: 100, height: 100});
      assert.deepEqual(calls, [
        ["NoActiveWindow"],
        ["ActiveWindow", idA, 0, 0, 100, 100, 0, 0, 100, 100],
        ["NoActiveWindow"],
      ]);
    });

    test.it("goes on when the window it followed is already destroyed", () => {
      const a = makeWindow(idA, 0, 0, 100, 100);
      const b = makeWindow(idB, 5, 5, 50, 50);
      const workspace = flavour.makeWorkspace(a);
      const calls = startScript(workspace);
      a.frameGeometryChanged.disconnect = () => {
        throw new TypeError("destroyed");
      };
      flavour.activate(workspace, b);
      assert.deepEqual(calls.at(-1), ["ActiveWindow", idB, 5, 5, 50, 50, 5, 5, 50, 50]);
    });
  });
}
