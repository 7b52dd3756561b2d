#pragma once

// What the files of the X11 backend share. Nothing outside src/platform/x11 includes it but
// the backend's own tests.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/memory_surface.h"
#include "platform/platform.h"
#include "platform/posix/posix_desktop.h"
#include "platform/x11/x11_geometry.h"
#include "platform/x11/x11_pixels.h"

namespace quorvane::x11 {

// Atoms are the same numbers on every connection, so start-up interns them once for all.
struct Atoms {
  Atom netActiveWindow;
  Atom netSupportingWmCheck;
  Atom netWmName;
  Atom utf8String;
  Atom comptonShadow;
};

// The extensions as the server has them. Like atoms, their event numbers are the same on every
// connection, so start-up asks once, on the main connection, for all.
struct Extensions {
  bool composite = false;  // 0.2 or later
  bool shape = false;      // 1.1 or later
  int shapeEventBase = 0;
  bool damage = false;
  int damageEventBase = 0;
  bool monitors = false;  // RandR 1.5 or later
  bool sharedMemory = false;
};

// What the backend knows of the desktop for the whole run: written by start-up before the
// worker threads start and read-only afterwards, but where said otherwise below.
struct Desktop {
  platform::Rect monitor;  // on the root: where the overlay lies; the origin of the capture surface
  Atoms atoms{};
  Extensions extensions;
  Window overlay = None;
  // Shown once by the renderer; from then on an unmapping is another client's doing. Only the
  // main thread, which serves the overlay's events, reads and writes it.
  bool overlayShown = false;
  // Requests that failed on any connection, mostly for windows that had gone: read by the soak
  // run (tools/soak.sh) from the running process.
  std::atomic<unsigned long> failedRequests{0};
  // Every connection breaks at once when the server goes; only the first to notice says so.
  std::atomic<bool> lostServerReported{false};
  // The overlay's bounding shape as the renderer last set it: what the main thread puts back
  // when another client changes it. Set and put back under the lock.
  std::mutex shapeLock;
  std::vector<XRectangle> overlayShape;
};

extern Desktop desktop;

// Shared memory the server writes captures into, made on the first capture and kept; a
// server that cannot reach it (another host, another IPC namespace) gets plain requests.
struct CaptureMemory {
  XShmSegmentInfo segment{};
  std::size_t size = 0;
  bool tried = false;
  bool attached = false;
};

// The window the last capture read, watched for what changes its image. Damage reports
// anything drawn into it or its inferiors, and also the fresh image it gets when it is mapped
// again or resized, even where nothing paints it.
struct CaptureWatch {
  Window window = None;
  Damage damage = None;
  // What the window's events told since the last capture: drawing, and a new place or size.
  bool drawn = false;
  bool reshaped = false;
};

// The window in front, kept for as long as events say it stays: the window manager's change of
// its active window, and the unmapping, destruction or reparenting of the window or its frame.
// Without a window manager that names its active window, it is asked for every time.
struct ForegroundWatch {
  bool rootWatched = false;
  bool known = false;
  Window frame = None;    // the top-level window, under a reparenting manager its frame
  Window focused = None;  // the window the manager names active
};

// What a surface holds from the last capture into it: which window, and where that window
// lay on the root (its frame is the root's child) and how large it was, border included.
struct LastCapture {
  const platform::Surface* surface = nullptr;  // nullptr: nothing is known
  Window window = None;
  Geometry geometry;
  Visual* visual = nullptr;
};

// Every thread that talks to the server does so on a connection of its own, so that an error
// always reaches the thread whose request caused it; what the thread keeps about its
// connection is here, one per thread.
struct Connection {
  Display* display = nullptr;
  unsigned char errorCode = Success;  // of the first request that failed since the last check
  CaptureMemory captureMemory;
  CaptureWatch captureWatch;
  ForegroundWatch foregroundWatch;
  LastCapture lastCapture;
  // What the surface held of the window when pendingChange took its damage, for captureParts
  // to bring up to date.
  LastCapture pendingCapture;
};

Connection& threadConnection();
Display* openMainDisplay();  // nullptr when there is no server to reach
Display* threadDisplay();    // threadConnection().display, opened on first use
void installErrorHandlers();
// Waits until every request sent so far has been answered, then forgets their errors.
void forgetErrors(Display* display);
// Waits the same way; true when no request since the last check failed.
bool requestsSucceeded(Display* display);

// One round trip each, for the idioms every part of the backend needs. A window that has gone
// gives nothing; its error is the caller's to forget.
std::optional<Geometry> geometryOf(Display* display, Drawable drawable);
// A property that names one window (type WINDOW); None when it is missing or of another kind.
Window windowProperty(Display* display, Window window, Atom property);

// Start-up, on the main connection.
Extensions queryExtensions(Display* display);
// The first the backend cannot do without that the server lacks; nullptr when all are there.
const char* missingExtension(const Extensions& extensions);
platform::Rect readMonitor(Display* display);  // needs desktop.extensions
Atoms internAtoms(Display* display);
void redirectForCapture(Display* display);

// The overlay window: made hidden by start-up (and recorded in desktop.overlay), drawn by the
// renderer through its window surface. The main thread keeps it as it was made, whatever other
// clients do to it: over the monitor (and one row past it), mapped once shown, above the
// windows the window manager stacks, its shapes its own.
Window createOverlayWindow(Display* display, const platform::Rect& monitor);
void guardOverlay(Display* display, const XEvent& event);

// What presents a window surface: its pixels converted for the window's visual a band of rows
// at a time, the pixmap that is the window's background, on the connection of the thread that
// draws.
struct OverlayPresenter {
  Display* display = nullptr;
  Window window = None;
  int width = 0;
  int height = 0;
  Pixmap background = None;
  GC context = nullptr;
  XImage* band = nullptr;  // points into `bandPixels`
  PixelFormat format;
  std::vector<std::uint8_t> bandPixels;
  std::vector<std::uint8_t> whiteRow;  // a white row in the window's format
  unsigned long whitePixel = 0;
};

OverlayPresenter* makePresenter(Window window);  // at the size of the window
void present(OverlayPresenter& presenter, const platform::Surface& surface);

// The window system's part of platform.h on X11; the capture's part lives in x11_capture.cpp,
// the overlay's in x11_overlay.cpp and x11_surfaces.cpp.
class X11WindowSystem final : public posix::WindowSystem {
 public:
  platform::WindowHandle foregroundWindow() override;
  void captureForegroundWindow(platform::WindowHandle window, platform::Surface& surface) override;
  platform::PendingChange pendingChange(platform::WindowHandle window,
                                        platform::Surface& surface) override;
  void captureParts(platform::WindowHandle window, platform::Surface& surface,
                    std::span<const platform::Rect> rectangles) override;
  platform::Surface* windowSurface(platform::WindowHandle window) override;
  void showWindow(platform::WindowHandle window) override;
};

X11WindowSystem& windowSystem();

}  // namespace quorvane::x11
