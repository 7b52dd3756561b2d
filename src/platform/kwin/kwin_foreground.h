#pragma once

// Which window KWin has active, where its frame lies and when its image changed, as a script
// running inside KWin reports it to an object of Quorvane's on the session bus.
//
// Threads: start() and stop() run on the thread that owns the watch (the backend's main
// thread). Between them, a thread of the watch's own serves the bus connection: it alone
// touches the connection, answers the script's calls and writes the state. state() may be
// called from any thread (the watcher thread reads it each cycle); it copies the state under
// a lock.
//
// The object lives on the connection's unique name rather than a well-known one: there is no
// name to request or to lose to another Quorvane, and a unique name is never given again on
// the bus, so a script left behind by a Quorvane that died reports to nobody rather than to a
// later one. The object answers KWin alone: a call from any other sender is refused, so no
// other program on the bus can choose what Quorvane captures.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dbus/session_bus.h"
#include "platform/platform.h"
#include "platform/window_in_front.h"

namespace quorvane::kwin {

inline constexpr const char* foregroundPath = "/org/quorvane/Foreground";
inline constexpr const char* foregroundInterface = "org.quorvane.Foreground";

// The active window, its frame and buffer rounded to whole pixels.
struct ForegroundState : platform::WindowInFront {
  bool reported = false;  // false until the script's first report
  // KWin's internal id of the active window, "{...}", as CaptureWindow takes it; empty when no
  // window is active.
  std::string windowId;
  // Counts what may have changed the active window's image: each damage KWin reports of it
  // (new content its client committed, its decoration redrawn), and each change of the active
  // window, since a window's damage goes unreported while it is not active. It never goes back,
  // not on activation either: the same count, window id and frame in two reads mean that the
  // window shows what it showed at the first, and a capture would find nothing new. KWin does
  // not say where in the window the damage lies.
  std::uint64_t damages = 0;
};

class ForegroundWatch {
 public:
  // Connects to the session bus, puts the object on it, loads the script into KWin and starts
  // serving; nullptr, with `error` set to one line, when any of it fails.
  static std::unique_ptr<ForegroundWatch> start(std::string& error);

  ForegroundWatch(const ForegroundWatch&) = delete;
  ForegroundWatch& operator=(const ForegroundWatch&) = delete;
  ~ForegroundWatch();

  ForegroundState state() const;

  // Stops serving and unloads the script from KWin; at exit, SIGTERM's included (the backend
  // reads its quit signals from a descriptor and calls this on its main thread). Once only;
  // the destructor calls it when nobody did.
  void stop();

  const std::string& busName() const { return busName_; }
  const std::string& scriptName() const { return scriptName_; }

 private:
  ForegroundWatch() = default;
  static int onCall(sd_bus_message* call, void* watch, sd_bus_error* error);
  int answer(sd_bus_message* call);
  void takeReport(const ForegroundState& report);
  void takeDamage(const std::string& windowId);
  void serve();

  dbus::Bus bus_;
  dbus::Slot object_;
  int stopEvent_ = -1;
  std::thread server_;
  std::string busName_;
  std::string scriptName_;
  bool scriptLoaded_ = false;
  mutable std::mutex mutex_;
  ForegroundState state_;
};

}  // namespace quorvane::kwin
