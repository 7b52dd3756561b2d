#pragma once

// What the Linux backends share. One program holds every backend the machine may need and
// chooses one at start, by the session it finds: the parts of platform.h that depend on the
// window system go through the chosen backend's window system; the clock, the sound and the
// process's end are the same for all and live here.

#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quorvane::posix {

// The platform functions that a window system decides; each Linux backend implements them
// once, and start-up hands the chosen one over before either worker thread starts.
class WindowSystem {
 public:
  virtual platform::WindowHandle foregroundWindow() = 0;
  virtual void captureForegroundWindow(platform::WindowHandle window,
                                       platform::Surface& surface) = 0;
  virtual platform::PendingChange pendingChange(platform::WindowHandle window,
                                                platform::Surface& surface) = 0;
  virtual void captureParts(platform::WindowHandle window, platform::Surface& surface,
                            std::span<const platform::Rect> rectangles) = 0;
  virtual platform::Surface* windowSurface(platform::WindowHandle window) = 0;
  virtual void showWindow(platform::WindowHandle window) = 0;

 protected:
  // A window system lives as long as the process: nothing destroys it through this interface.
  ~WindowSystem() = default;
};

// What a backend that serves the session hands the program: the window system, what the core
// needs to know of the screen before it starts, and the main thread's part.
struct Session {
  WindowSystem* windows = nullptr;
  // The size of the overlay, and of every capture surface.
  int screenWidth = 0;
  int screenHeight = 0;
  // The overlay's handle: the watcher never takes it for the window in front.
  platform::WindowHandle overlayWindow = platform::noWindow;
  // Serves the session's own events on the calling thread until a quit signal, readable from
  // `signals`, ends the process; it never returns.
  void (*serve)(int signals) = nullptr;
};

// What a backend's start-up made of the session it found.
enum class Opening {
  served,     // the desktop offers all Quorvane needs, and `session` is set up
  notServed,  // this desktop is not one the backend serves
  fallBack,   // it is, but lacks a part the user can add: `why` says how; X11 serves meanwhile
  refused,    // it is, but refuses Quorvane something: `why` says what
};

// A desktop Quorvane can serve, tried at start in the program's order.
struct Backend {
  // Tried only in a Wayland session, and before the X server's backend.
  bool waylandOnly = false;
  Opening (*open)(Session& session, std::string& why) = nullptr;
};

void useWindowSystem(WindowSystem& windows);

// Opens the audio device and loads the sound now rather than on the first start.
void prepareSound();

// SIGINT and SIGTERM, blocked in the calling thread and every thread it starts, readable from
// the descriptor returned; a backend's main loop polls it beside its own connection.
int quitSignalDescriptor();

// The worker threads never stop and nothing may be destroyed under them, so every way out
// ends the process at once, without static destructors.
[[noreturn]] void endProcess(int code);
// One line on stderr ("quorvane: " and the message, line breaks and all), then exit code 1.
[[noreturn]] void fail(std::string_view message);
// One line, as fail writes it, then exit code 0: the user ended the run through the desktop
// rather than by a signal.
[[noreturn]] void finish(std::string_view why);
// One line, as fail writes it, from whichever thread first finds the desktop gone: every
// connection breaks at once, and the threads that notice later wait for the end.
[[noreturn]] void reportLost(std::string_view why);
// Runs a worker's loop; should it ever end, by an exception of a library or otherwise, the
// process ends with one line saying why.
[[noreturn]] void runWorker(void (*loop)());

}  // namespace quorvane::posix
