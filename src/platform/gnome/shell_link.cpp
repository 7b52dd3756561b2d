// The link to Quorvane's extension inside GNOME Shell.

#include "platform/gnome/shell_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace quorvane::gnome {
namespace {

// The shell answers at once; a shell that takes longer is stuck, and Quorvane says so.
constexpr std::chrono::milliseconds callTimeout{5000};
// Taking a screen's worth of pixels costs the shell tens of milliseconds in software.
constexpr std::chrono::milliseconds presentTimeout{10000};

constexpr const char* busyError = "org.quorvane.Shell.Error.Busy";

// Gives null when the message cannot be made; callers check for that before they add arguments or
// send it.
dbus::Message shellCall(sd_bus* bus, const char* member) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, shellService, shellPath, shellInterface, member) <
      0)
    return nullptr;
  return dbus::Message(call);
}

// sd-bus answers 0 at the end of the message and a negative number on an error, so only a positive
// result means that all four numbers were read.
bool readRect(sd_bus_message* message, platform::Rect& rect) {
  return sd_bus_message_read(message, "(iiii)", &rect.x, &rect.y, &rect.width, &rect.height) > 0;
}

// (t window, (iiii) frame, (iiii) buffer, (iiii) screen), as Foreground answers and
// ForegroundChanged says.
bool readForeground(sd_bus_message* message, Foreground& foreground) {
  // The reads move through the message in order, so they must follow its layout. A failure part of
  // the way leaves `foreground` half filled, which is why callers read into a local one.
  return sd_bus_message_read(message, "t", &foreground.window) > 0 &&
         readRect(message, foreground.frame) && readRect(message, foreground.buffer) &&
         readRect(message, foreground.screen);
}

}  // namespace

const char* extensionFor(std::string_view version) {
  int major = 0;
  // Parsing stops at the first character that is no digit: "47.2" gives 47 and the module form,
  // "43.9" gives 43 and the older one. A text without a leading number leaves 0, and so the older
  // form too.
  std::from_chars(version.data(), version.data() + version.size(), major);
  return major >= 45 ? moduleExtension : legacyExtension;
}

std::unique_ptr<ShellLink> ShellLink::attach(Attachment& outcome, std::string& error) {
  // Set first, so that the early returns below need to name an outcome only when it is a more
  // exact one.
  outcome = Attachment::failed;
  std::unique_ptr<ShellLink> link(new ShellLink());
  link->bus_ = dbus::openSessionBus(error);
  if (!link->bus_) return nullptr;
  sd_bus* bus = link->bus_.get();
  // The unique name behind the service name is kept because signals carry their sender's unique
  // name; takeReport() compares against it.
  link->extension_ = dbus::nameOwner(bus, shellService);
  if (link->extension_.empty()) {
    outcome = Attachment::notEnabled;
    error = "Quorvane's GNOME Shell extension is not running";
    return nullptr;
  }
  // Listening before attaching: the first report may follow the reply at once.
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus, &slot, nullptr, shellPath, shellInterface, "ForegroundChanged",
                          &ShellLink::onForegroundChanged, link.get()) < 0) {
    error = "cannot listen to Quorvane's GNOME Shell extension";
    return nullptr;
  }
  link->reports_.reset(slot);
  // The callback holds a plain pointer. The link is on the heap and cannot be copied, so its
  // address stays the same for as long as it lives.
  ShellLink* const watching = link.get();
  if (!link->ownerChanges_.watch(bus, shellService,
                                 [watching](std::string_view before, std::string_view) {
                                   // Only the owner found above matters: once the name passes from
                                   // it, to nobody or to a new owner, this attachment is over.
                                   // serveUntil() acts on the flag.
                                   if (watching->extension_ == before)
                                     watching->extensionGone_ = true;
                                 })) {
    error = "cannot follow Quorvane's GNOME Shell extension on the bus";
    return nullptr;
  }

  dbus::BusError refusal;
  int code = 0;
  dbus::Message call = shellCall(bus, "Attach");
  if (!call || !dbus::callWithin(bus, call.get(), callTimeout, refusal, code)) {
    if (refusal.name() == SD_BUS_ERROR_ACCESS_DENIED) {
      outcome = Attachment::notThisProgram;
      error =
          "Quorvane's GNOME Shell extension serves the Quorvane it was installed with "
          "alone, not this program";
    } else if (refusal.name() == busyError) {
      outcome = Attachment::busy;
      error = "another Quorvane already covers this desktop";
    } else {
      error = "Quorvane's GNOME Shell extension did not answer: " + refusal.describe(code);
    }
    return nullptr;
  }
  call = shellCall(bus, "Foreground");
  dbus::BusError failure;
  const dbus::Message reply =
      call ? dbus::callWithin(bus, call.get(), callTimeout, failure, code) : nullptr;
  Foreground first;
  if (!reply || !readForeground(reply.get(), first)) {
    error = "Quorvane's GNOME Shell extension did not say which window has the focus";
    return nullptr;
  }
  link->state_ = first;
  // Non-blocking, so that neither writing to it nor reading from it can stall a thread.
  link->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (link->wake_ < 0) {
    error = std::string("cannot make an event descriptor: ") + std::strerror(errno);
    return nullptr;
  }
  outcome = Attachment::attached;
  return link;
}

ShellLink::~ShellLink() {
  if (wake_ >= 0) close(wake_);
}

// Takes only the state's lock, so a caller does not wait while a present holds the connection.
Foreground ShellLink::foreground() const {
  const std::lock_guard lock(stateLock_);
  return state_;
}

bool ShellLink::present(int width, int height, platform::Rect area, int pixels,
                        std::string& error) {
  dbus::BusError failure;
  int code = 0;
  {
    // Held through the whole call, so the serving thread may have to wait here for as long as
    // presentTimeout before it can process anything.
    const std::lock_guard lock(busLock_);
    sd_bus* bus = bus_.get();
    dbus::Message call = shellCall(bus, "Present");
    // The message takes its own duplicate of the descriptor; `pixels` remains the caller's to
    // close.
    if (!call || sd_bus_message_append(call.get(), "(ii)(iiii)h", width, height, area.x, area.y,
                                       area.width, area.height, pixels) < 0) {
      error = "cannot write the overlay's pixels to the session bus";
      return false;
    }
    if (!dbus::callWithin(bus, call.get(), presentTimeout, failure, code)) {
      error = "GNOME Shell did not take the overlay's pixels: " + failure.describe(code);
      return false;
    }
  }
  // Done after the lock is released, so the woken thread can use the connection at once.
  wakeServer();
  return true;
}

void ShellLink::wakeServer() {
  const std::uint64_t one = 1;
  // An event descriptor adds up what is written: three wakes before the next read are cleared by
  // that one read.
  while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool ShellLink::serveUntil(int quit, std::string& why) {
  for (;;) {
    short events = 0;
    int timeout = -1;
    int fd = -1;
    {
      const std::lock_guard lock(busLock_);
      sd_bus* bus = bus_.get();
      int processed = 0;
      // Emptied before waiting, because messages already read into the queue do not make the
      // descriptor readable. The signal handlers run in here, on this thread and under the bus
      // lock; takeReport() then takes the state's lock inside it, and that order must be kept.
      while ((processed = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (processed < 0) {
        why = "lost the connection to the session bus";
        return false;
      }
      // Looked at after the queue is empty, since the owner watch sets it while messages are
      // processed.
      if (extensionGone_) {
        why = "GNOME Shell is gone, or Quorvane's extension was turned off";
        return false;
      }
      // What to wait for is read under the lock, but the wait itself happens outside it, so that
      // the renderer can present meanwhile.
      fd = sd_bus_get_fd(bus);
      events = static_cast<short>(sd_bus_get_events(bus));
      timeout = dbus::pollTimeout(bus);
    }
    pollfd watched[3] = {{fd, events, 0}, {wake_, POLLIN, 0}, {quit, POLLIN, 0}};
    if (poll(watched, 3, timeout) < 0 && errno != EINTR) {
      why = std::string("cannot wait for the session bus: ") + std::strerror(errno);
      return false;
    }
    // Traffic on the bus needs no branch of its own: the next round processes it.
    if (watched[2].revents & POLLIN) return true;
    if (watched[1].revents & POLLIN) {
      std::uint64_t count = 0;
      // Reading sets the counter back to zero; otherwise poll() would return at once every time.
      while (read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
  }
}

// Only the extension's own reports count: another program on the bus could send Quorvane a
// signal of the same name.
bool ShellLink::takeReport(sd_bus_message* report) {
  const char* sender = sd_bus_message_get_sender(report);
  if (sender == nullptr || extension_ != sender) return false;
  Foreground next;
  if (!readForeground(report, next)) return false;
  const std::lock_guard lock(stateLock_);
  // The count is made equal first, so the comparison sees only real differences. With the count at
  // 7, a repeated report leaves it at 7, and one with another window or rectangle makes it 8.
  next.changes = state_.changes;
  if (next == state_) return true;
  next.changes = state_.changes + 1;
  state_ = next;
  return true;
}

int ShellLink::onForegroundChanged(sd_bus_message* signal, void* link, sd_bus_error*) {
  static_cast<ShellLink*>(link)->takeReport(signal);
  // Zero tells sd-bus that the signal may go on to other handlers; a report that was turned down
  // is no error for the connection.
  return 0;
}

}  // namespace quorvane::gnome
