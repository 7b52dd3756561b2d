#pragma once

// What the Linux backends share. One program holds every backend the machine may need and
// chooses one at start, by the session it finds: the parts of platform.h that depend on the
// window system go through the chosen backend's table; the clock, the sound and the process's
// end are the same for all and live here.

#include <span>
#include <string_view>

#include "platform/platform.h"

namespace quorvane::posix {

// The platform functions that a window system decides, one table per backend.
struct DesktopTable {
  platform::WindowHandle (*foregroundWindow)();
  void (*captureForegroundWindow)(platform::WindowHandle window, platform::Surface& surface);
  platform::PendingChange (*pendingChange)(platform::WindowHandle window,
                                           platform::Surface& surface);
  void (*captureParts)(platform::WindowHandle window, platform::Surface& surface,
                       std::span<const platform::Rect> rectangles);
  platform::Surface* (*windowSurface)(platform::WindowHandle window);
  void (*showWindow)(platform::WindowHandle window);
};

// What a backend's start-up made of the session it found.
enum class Opening {
  served,     // the desktop offers all Quorvane needs, and it is set up
  notServed,  // this desktop is not one the backend serves
  fallBack,   // it is, but lacks a part the user can add: `why` says how; X11 serves meanwhile
  refused,    // it is, but refuses Quorvane something: `why` says what
};

// Start-up hands the chosen backend's table over before either worker thread starts; from
// then on the platform functions call through it.
void useDesktop(const DesktopTable& table);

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
// Runs a worker's loop; should it ever end, by an exception of a library or otherwise, the
// process ends with one line saying why.
[[noreturn]] void runWorker(void (*loop)());

}  // namespace quorvane::posix
