// The object the KWin script reports to, and the thread that serves it.

#include "platform/kwin/kwin_foreground.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/kwin/kwin_script.h"
#include "platform/kwin/kwin_service.h"

namespace quorvane::kwin {
namespace {

// An id is a braced UUID; anything much longer is not one.
constexpr std::size_t longestWindowId = 64;

int roundedCoordinate(double value) {
  constexpr double limit = std::numeric_limits<int>::max() / 2;
  return static_cast<int>(std::lround(std::clamp(value, -limit, limit)));
}

// ActiveWindow(s id, frame x, y, width, height, buffer x, y, width, height), the numbers of
// whichever type the script's engine chose.
std::optional<ForegroundState> readActiveWindow(sd_bus_message* call) {
  const char* id = nullptr;
  if (sd_bus_message_read_basic(call, SD_BUS_TYPE_STRING, &id) <= 0) return std::nullopt;
  std::optional<double> numbers[8];
  for (std::optional<double>& number : numbers) {
    number = dbus::readNumber(call);
    if (!number || !std::isfinite(*number)) return std::nullopt;
  }
  ForegroundState report;
  report.reported = true;
  report.windowId = id;
  if (report.windowId.empty() || report.windowId.size() > longestWindowId) return std::nullopt;
  report.frame = {roundedCoordinate(*numbers[0]), roundedCoordinate(*numbers[1]),
                  roundedCoordinate(*numbers[2]), roundedCoordinate(*numbers[3])};
  report.buffer = {roundedCoordinate(*numbers[4]), roundedCoordinate(*numbers[5]),
                   roundedCoordinate(*numbers[6]), roundedCoordinate(*numbers[7])};
  return report;
}

// Damaged(s id): the id of the window whose damage it is.
std::optional<std::string> readDamaged(sd_bus_message* call) {
  const char* id = nullptr;
  if (sd_bus_message_read_basic(call, SD_BUS_TYPE_STRING, &id) <= 0) return std::nullopt;
  return std::string(id);
}

// A callback of sd_bus_add_object says with a positive value that it answered the call; zero
// would let sd-bus answer it a second time.
int answered(int replied) {
  return replied < 0 ? replied : 1;
}

std::string scriptNameFor(pid_t pid) {
  return "quorvane-foreground-" + std::to_string(pid);
}

}  // namespace

std::unique_ptr<ForegroundWatch> ForegroundWatch::start(std::string& error) {
  std::unique_ptr<ForegroundWatch> watch(new ForegroundWatch());
  watch->bus_ = dbus::openSessionBus(error);
  if (!watch->bus_) return nullptr;
  sd_bus* bus = watch->bus_.get();
  const char* uniqueName = nullptr;
  if (sd_bus_get_unique_name(bus, &uniqueName) < 0) {
    error = "the session bus gave Quorvane no name";
    return nullptr;
  }
  watch->busName_ = uniqueName;
  sd_bus_slot* object = nullptr;
  if (sd_bus_add_object(bus, &object, foregroundPath, &ForegroundWatch::onCall, watch.get()) < 0) {
    error = "cannot put Quorvane's object on the session bus";
    return nullptr;
  }
  watch->object_.reset(object);
  if (dbus::nameOwner(bus, kwinService).empty()) {
    error = "KWin is not on the session bus: the Wayland backend needs KDE Plasma's KWin";
    return nullptr;
  }
  watch->stopEvent_ = eventfd(0, EFD_CLOEXEC);
  if (watch->stopEvent_ < 0) {
    error = "cannot make the watch's stop event";
    return nullptr;
  }
  watch->scriptName_ = scriptNameFor(getpid());
  // The script's first report may arrive before the thread serves: it waits in the
  // connection's queue meanwhile.
  if (!loadForegroundScript(bus, watch->busName_, watch->scriptName_, error)) return nullptr;
  watch->scriptLoaded_ = true;
  watch->server_ = std::thread(&ForegroundWatch::serve, watch.get());
  return watch;
}

ForegroundWatch::~ForegroundWatch() {
  stop();
  if (stopEvent_ >= 0) close(stopEvent_);
}

void ForegroundWatch::stop() {
  if (server_.joinable()) {
    const std::uint64_t one = 1;
    while (write(stopEvent_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    server_.join();
  }
  // The thread has ended: the connection is this thread's again.
  if (scriptLoaded_) unloadScript(bus_.get(), scriptName_);
  scriptLoaded_ = false;
}

ForegroundState ForegroundWatch::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

int ForegroundWatch::onCall(sd_bus_message* call, void* watch, sd_bus_error*) {
  return static_cast<ForegroundWatch*>(watch)->answer(call);
}

// KWin's unique name is asked for each call rather than kept: KWin may restart, and its
// reports come a few at a time.
int ForegroundWatch::answer(sd_bus_message* call) {
  uint8_t type = 0;
  if (sd_bus_message_get_type(call, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
  const char* sender = sd_bus_message_get_sender(call);
  const std::string kwin = dbus::nameOwner(bus_.get(), kwinService);
  if (sender == nullptr || kwin.empty() || kwin != sender)
    return answered(sd_bus_reply_method_errorf(
        call, SD_BUS_ERROR_ACCESS_DENIED, "Only KWin may report the active window to Quorvane"));
  if (sd_bus_message_is_method_call(call, foregroundInterface, "NoActiveWindow") > 0) {
    ForegroundState none;
    none.reported = true;
    takeReport(none);
    return answered(sd_bus_reply_method_return(call, nullptr));
  }
  if (sd_bus_message_is_method_call(call, foregroundInterface, "ActiveWindow") > 0) {
    const std::optional<ForegroundState> report = readActiveWindow(call);
    if (!report)
      return answered(sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS,
                                                 "ActiveWindow takes an id and eight numbers"));
    takeReport(*report);
    return answered(sd_bus_reply_method_return(call, nullptr));
  }
  if (sd_bus_message_is_method_call(call, foregroundInterface, "Damaged") > 0) {
    const std::optional<std::string> id = readDamaged(call);
    if (!id)
      return answered(
          sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "Damaged takes an id"));
    takeDamage(*id);
    return answered(sd_bus_reply_method_return(call, nullptr));
  }
  return 0;  // sd-bus answers that there is no such method
}

void ForegroundWatch::takeReport(const ForegroundState& report) {
  std::lock_guard lock(mutex_);
  if (state_.reported && state_.windowId == report.windowId && state_.frame == report.frame) return;
  const bool otherWindow = !state_.reported || state_.windowId != report.windowId;
  const std::uint64_t changes = state_.changes + 1;
  const std::uint64_t damages = state_.damages + (otherWindow ? 1 : 0);
  state_ = report;
  state_.changes = changes;
  state_.damages = damages;
}

// Only the damage of the window last reported active counts; the script names that window
// before its first damage, on the same connection, so the calls come in that order.
void ForegroundWatch::takeDamage(const std::string& windowId) {
  std::lock_guard lock(mutex_);
  if (state_.reported && !state_.windowId.empty() && state_.windowId == windowId) ++state_.damages;
}

void ForegroundWatch::serve() {
  sd_bus* bus = bus_.get();
  for (;;) {
    int processed = 0;
    while ((processed = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (processed < 0) break;
    pollfd watched[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {stopEvent_, POLLIN, 0}};
    if (poll(watched, 2, dbus::pollTimeout(bus)) < 0 && errno != EINTR) break;
    if (watched[1].revents & POLLIN) return;
  }
  // The bus has gone, and the script's reports with it: nothing is known any more.
  std::lock_guard lock(mutex_);
  ForegroundState none;
  none.changes = state_.changes + 1;
  none.damages = state_.damages + 1;
  state_ = none;
}

}  // namespace quorvane::kwin
