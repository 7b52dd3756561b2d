// Runs inside KWin: tells Quorvane which window is active and where its frame lies, at start,
// on every activation and on every move or resize of that window; "no window" when none is
// active. Each time KWin takes new content of that window (its damaged signal) it says so with
// Damaged and the window's id, so that Quorvane captures the window only when its image
// changed; the damage of any other window goes unsaid. With the frame goes the window's buffer, which holds a client's own shadow around
// its frame: a capture of the window covers both. Quorvane replaces QUORVANE_SERVICE with the unique bus name of its connection before
// handing the script to KWin, so the reports reach that one process and no later one.
//
// Plasma 6 names the active window workspace.activeWindow and announces it with
// windowActivated; KWin 5.27 says activeClient and clientActivated. The window's signal
// frameGeometryChanged has other arguments in the two; the handler needs none of them. So has
// damaged: (window, region) on 5.27, where the region does not reach scripts (the handler is
// called with the window alone), and (window) on Plasma 6. Neither says where the damage lies.

var quorvaneService = "QUORVANE_SERVICE";
var quorvanePath = "/org/quorvane/Foreground";
var quorvaneInterface = "org.quorvane.Foreground";

var followedWindow = null;

function reportWindow(window) {
  if (!window) {
    callDBus(quorvaneService, quorvanePath, quorvaneInterface, "NoActiveWindow");
    return;
  }
  var frame = window.frameGeometry;
  var buffer = window.bufferGeometry || frame;
  callDBus(quorvaneService, quorvanePath, quorvaneInterface, "ActiveWindow",
           String(window.internalId), frame.x, frame.y, frame.width, frame.height,
           buffer.x, buffer.y, buffer.width, buffer.height);
}

function reportFollowedWindow() {
  reportWindow(followedWindow);
}

function reportDamage() {
  if (followedWindow)
    callDBus(quorvaneService, quorvanePath, quorvaneInterface, "Damaged",
             String(followedWindow.internalId));
}

function follow(window) {
  if (followedWindow) {
    try {
      followedWindow.frameGeometryChanged.disconnect(reportFollowedWindow);
      followedWindow.damaged.disconnect(reportDamage);
    } catch (gone) {
      // A window already destroyed has no signal left to leave.
    }
  }
  followedWindow = window || null;
  if (followedWindow) {
    followedWindow.frameGeometryChanged.connect(reportFollowedWindow);
    followedWindow.damaged.connect(reportDamage);
  }
  reportWindow(followedWindow);
}

function activeWindowNow() {
  return workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
}

(workspace.windowActivated || workspace.clientActivated).connect(follow);
follow(activeWindowNow());
