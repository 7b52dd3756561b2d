// Linked into a copy of quorvane.exe: the test window on a thread of Quorvane's own process,
// started before WinMain runs.
//
// Wine cannot pass a device context to another process, so there PrintWindow captures nothing
// of another program's window. Inside the process it reaches the window's thread like on
// Windows, and the whole chain from capture to picture can be seen at work.

#include "test_scene.h"

namespace quorvane::wine {
namespace {

DWORD WINAPI testWindowThread(LPVOID shown) {
  return static_cast<DWORD>(runTestWindow(static_cast<HANDLE>(shown)));
}

// The window is on the screen before Quorvane starts, as when a user starts it over their
// window: Wine, with no window manager, stacks a window shown later above the overlay.
const bool started = [] {
  const HANDLE shown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE thread = CreateThread(nullptr, 0, testWindowThread, shown, 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  WaitForSingleObject(shown, 30000);
  return true;
}();

}  // namespace
}  // namespace quorvane::wine
