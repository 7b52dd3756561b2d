// Which window is in front, on the watcher thread's connection.

#include "platform/x11/x11_foreground.h"

namespace quorvane::x11 {
namespace {

// A window manager that follows EWMH names a window of its own on the root, and the same
// window names itself; a stale name left by a manager that has gone fails the second test.
bool ewmhManagerRuns(Display* display, Window root) {
  const Window check = windowProperty(display, root, desktop.atoms.netSupportingWmCheck);
  return check != None &&
         windowProperty(display, check, desktop.atoms.netSupportingWmCheck) == check;
}

Window focusedWindow(Display* display) {
  const Window root = DefaultRootWindow(display);
  if (ewmhManagerRuns(display, root))
    return windowProperty(display, root, desktop.atoms.netActiveWindow);
  Window focus = None;
  int revertTo = 0;
  XGetInputFocus(display, &focus, &revertTo);
  return focus == PointerRoot || focus == root ? None : focus;
}

// The ancestor whose parent is the root: under a reparenting window manager, the frame with
// its decorations.
Window topLevelAncestor(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  while (window != None) {
    Window rootOfTree = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int childCount = 0;
    if (!XQueryTree(display, window, &rootOfTree, &parent, &children, &childCount)) return None;
    if (children != nullptr) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return None;
}

bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Follows the window's and its frame's fate through events from now on, and no longer the
// windows followed before.
void follow(Display* display, ForegroundWatch& watch, Window frame, Window focused) {
  const Window captured = threadConnection().captureWatch.window;
  for (const Window old : {watch.frame, watch.focused})
    if (old != None && old != frame && old != focused && old != captured)
      XSelectInput(display, old, NoEventMask);
  for (const Window now : {frame, focused})
    if (now != None) XSelectInput(display, now, StructureNotifyMask);
  watch.frame = frame;
  watch.focused = focused;
}

}  // namespace

Window findForegroundWindow(Display* display, ForegroundWatch& watch) {
  const Window root = DefaultRootWindow(display);
  if (!watch.rootWatched) {
    XSelectInput(display, root, PropertyChangeMask);
    watch.rootWatched = true;
  }
  forgetErrors(display);
  const bool managed = ewmhManagerRuns(display, root);
  const Window focused = focusedWindow(display);
  const Window frame = focused == None ? None : topLevelAncestor(display, focused);
  if (managed) follow(display, watch, frame, focused);
  // A window unmapped before it was followed sends nothing: whether it is viewable is read
  // after following it.
  const bool viewable = frame != None && isViewable(display, frame);
  watch.known = managed && requestsSucceeded(display);
  if (!viewable) {
    watch.known = watch.known && frame == None;
    return None;
  }
  return frame;
}

void noteForegroundEvent(const XEvent& event, ForegroundWatch& watch) {
  const Window window = event.xany.window;
  switch (event.type) {
    case PropertyNotify:
      if (event.xproperty.atom == desktop.atoms.netActiveWindow ||
          event.xproperty.atom == desktop.atoms.netSupportingWmCheck)
        watch.known = false;
      break;
    case UnmapNotify:
    case DestroyNotify:
    case ReparentNotify:
    case MapNotify:
      if (window == watch.frame || window == watch.focused) watch.known = false;
      break;
    default:
      break;
  }
}

}  // namespace quorvane::x11
