#pragma once

// Quorvane's link to its extension inside GNOME Shell, over the session bus: which window has
// the focus and where it lies, and the overlay's pixels.
//
// The extension owns org.quorvane.Shell and serves one Quorvane at a time, the one that
// attached; it sends that one alone its reports of the focus, and accepts calls only from the
// Quorvane executable. Everything else (when to capture, what to draw) stays here.
//
// Threads: one connection, used under a lock. The thread that serves it (the backend's main
// thread) waits on its descriptor and processes what arrives; the renderer thread presents
// through it and wakes the serving thread, since its call may have read the extension's
// reports into the connection's queue. foreground() may be called from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dbus/owner_watch.h"
#include "platform/dbus/session_bus.h"
#include "platform/platform.h"
#include "platform/window_in_front.h"

namespace quorvane::gnome {

inline constexpr const char* shellService = "org.quorvane.Shell";
inline constexpr const char* shellPath = "/org/quorvane/Shell";
inline constexpr const char* shellInterface = "org.quorvane.Shell";

// The extension in its two forms: GNOME 45 and later load ES modules, 43 and 44 the older
// form; both ship, and the shell loads the one made for it.
inline constexpr const char* moduleExtension = "quorvane@quorvane.org";
inline constexpr const char* legacyExtension = "quorvane-legacy@quorvane.org";

// The extension to enable on the GNOME Shell of `version` ("43.9", "47.2").
const char* extensionFor(std::string_view version);

// The focused window, and the primary screen, which the overlay covers, in the shell's logical
// coordinates too.
struct Foreground : platform::WindowInFront {
  // Mutter's id of the focused window, as its screen-cast service takes it; 0 when none has the
  // focus.
  std::uint64_t window = 0;
  platform::Rect screen;
  bool operator==(const Foreground&) const = default;
};

enum class Attachment {
  attached,
  notEnabled,      // no extension answers on the bus
  notThisProgram,  // it answers the Quorvane it was installed with alone
  busy,            // it serves another Quorvane
  failed,          // the bus failed
};

class ShellLink {
 public:
  // Connects to the session bus, attaches to the extension and reads the focus; the link, or
  // nullptr with `outcome` and one line in `error` saying why.
  static std::unique_ptr<ShellLink> attach(Attachment& outcome, std::string& error);

  ShellLink(const ShellLink&) = delete;
  ShellLink& operator=(const ShellLink&) = delete;
  ~ShellLink();

  Foreground foreground() const;

  // Replaces `area` of the overlay, which is `width` × `height` and covers the primary screen,
  // with the premultiplied BGRA rows in `pixels` (a sealed memory file, rows packed). Waits
  // for the shell to take them. False, with one line in `error`, when the shell did not.
  bool present(int width, int height, platform::Rect area, int pixels, std::string& error);

  // Serves the connection until the extension leaves the bus (the shell went, or the
  // extension was turned off), the connection fails, or `quit` (a descriptor) is readable:
  // true for `quit`, false with one line in `why` otherwise.
  bool serveUntil(int quit, std::string& why);

 private:
  ShellLink() = default;
  bool takeReport(sd_bus_message* report);
  static int onForegroundChanged(sd_bus_message* signal, void* link, sd_bus_error*);
  void wakeServer();

  dbus::Bus bus_;
  std::mutex busLock_;  // held while the connection is used
  dbus::Slot reports_;
  dbus::OwnerWatch ownerChanges_;
  std::string extension_;  // the extension's unique name, the only sender of reports
  bool extensionGone_ = false;
  int wake_ = -1;
  mutable std::mutex stateLock_;
  Foreground state_;
};

}  // namespace quorvane::gnome
