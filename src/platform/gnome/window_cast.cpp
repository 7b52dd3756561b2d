// A window cast: Mutter's screen-cast session over the session bus, its pixels a PipeWire
// video stream.
//
// The session is set up on the caller's thread: CreateSession, RecordWindow, Start, then the
// stream's PipeWire node from PipeWireStreamAdded. From then on the stream's thread serves
// both the stream and the bus connection, whose descriptor it watches: the frames and the
// signals that end the cast arrive on that one thread. The stream goes, and its thread with
// it, before the connection is used here again.

#include "platform/gnome/window_cast.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/dbus/owner_watch.h"
#include "platform/dbus/session_bus.h"
#include "platform/pipewire/video_stream.h"
#include "platform/rect.h"

namespace quorvane::gnome {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* screenCastService = "org.gnome.Mutter.ScreenCast";
constexpr const char* screenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* screenCastInterface = "org.gnome.Mutter.ScreenCast";
constexpr const char* sessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* streamInterface = "org.gnome.Mutter.ScreenCast.Stream";
// RecordWindow's 'cursor-mode': the pointer is left out of the images.
constexpr std::uint32_t cursorHidden = 0;
// Each of Mutter's answers, and the stream's node after Start.
constexpr std::chrono::milliseconds callLimit = 5s;
constexpr std::chrono::milliseconds stopLimit = 1s;
// How long the session's Closed may follow the stream's end: Mutter ends both at once, the
// stream first.
constexpr std::chrono::milliseconds closedLimit = 1s;

// --- The session, over the session bus -----------------------------------------------------

dbus::Message screenCastCall(sd_bus* bus, const char* path, const char* interface,
                             const char* member) {
  return dbus::methodCall(bus, screenCastService, path, interface, member);
}

// Sends `call` and reads the object path of its reply.
bool callForPath(sd_bus* bus, sd_bus_message* call, std::string& path, std::string& error) {
  dbus::BusError busError;
  int code = 0;
  const dbus::Message reply = dbus::callWithin(bus, call, callLimit, busError, code);
  const char* text = nullptr;
  if (reply == nullptr) {
    error = busError.describe(code);
    return false;
  }
  if (sd_bus_message_read(reply.get(), "o", &text) < 0 || text == nullptr) {
    error = "the reply holds no object path";
    return false;
  }
  path = text;
  return true;
}

bool createSession(sd_bus* bus, std::string& session, std::string& error) {
  const dbus::Message call =
      screenCastCall(bus, screenCastPath, screenCastInterface, "CreateSession");
  if (call == nullptr || sd_bus_message_append(call.get(), "a{sv}", 0) < 0) {
    error = "cannot make the call";
    return false;
  }
  return callForPath(bus, call.get(), session, error);
}

bool recordWindow(sd_bus* bus, const std::string& session, std::uint64_t window,
                  std::string& stream, std::string& error) {
  const dbus::Message call = screenCastCall(bus, session.c_str(), sessionInterface, "RecordWindow");
  if (call == nullptr || sd_bus_message_append(call.get(), "a{sv}", 2, "window-id", "t", window,
                                               "cursor-mode", "u", cursorHidden) < 0) {
    error = "cannot make the call";
    return false;
  }
  return callForPath(bus, call.get(), stream, error);
}

bool callSession(sd_bus* bus, const std::string& session, const char* member,
                 std::chrono::milliseconds limit, std::string& error) {
  const dbus::Message call = screenCastCall(bus, session.c_str(), sessionInterface, member);
  dbus::BusError busError;
  int code = 0;
  if (call != nullptr && dbus::callWithin(bus, call.get(), limit, busError, code) != nullptr)
    return true;
  error = call == nullptr ? "cannot make the call" : busError.describe(code);
  return false;
}

// Whether Mutter still knows `window`: a stream of it is made in a session of its own, which is
// never started, so that no cast begins and the shell shows no sharing.
bool windowExists(std::uint64_t window) {
  std::string ignored;
  const dbus::Bus bus = dbus::openSessionBus(ignored);
  std::string session;
  std::string stream;
  if (bus == nullptr || !createSession(bus.get(), session, ignored)) return false;
  const bool recorded = recordWindow(bus.get(), session, window, stream, ignored);
  callSession(bus.get(), session, "Stop", stopLimit, ignored);
  return recorded;
}

bool watchSignal(sd_bus* bus, dbus::Slot& slot, const std::string& path, const char* interface,
                 const char* member, sd_bus_message_handler_t handler, void* data) {
  sd_bus_slot* made = nullptr;
  if (sd_bus_match_signal(bus, &made, screenCastService, path.c_str(), interface, member, handler,
                          data) < 0)
    return false;
  slot.reset(made);
  return true;
}

// Copies `rectangle` of `part` of `image`, in the part's coordinates and within it, into the
// same place of `frame`, which holds a picture of the part's size.
void copyRectangle(const pipewire::VideoImage& image, const platform::Rect& part,
                   const platform::Rect& rectangle, CastFrame& frame) {
  const std::size_t frameStride = 4 * std::size_t(frame.width);
  const std::size_t rowBytes = 4 * std::size_t(rectangle.width);
  for (int y = rectangle.y; y < rectangle.y + rectangle.height; ++y) {
    const std::uint8_t* from =
        image.pixels + (part.y + y) * image.stride + 4 * std::size_t(part.x + rectangle.x);
    std::uint8_t* to = frame.pixels.data() + y * frameStride + 4 * std::size_t(rectangle.x);
    if (!image.redFirst) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    for (std::size_t i = 0; i < rowBytes; i += 4) {
      to[i] = from[i + 2];
      to[i + 1] = from[i + 1];
      to[i + 2] = from[i];
      to[i + 3] = from[i + 3];
    }
  }
}

}  // namespace

// --- The cast ------------------------------------------------------------------------------

struct WindowCast::Cast final : pipewire::VideoStream::Receiver {
  Cast() = default;
  Cast(const Cast&) = delete;
  Cast& operator=(const Cast&) = delete;
  ~Cast();

  bool openSession(std::uint64_t window, std::string& error);
  bool watchShell();
  bool awaitNode(std::string& error);
  bool connectStream(std::string& error);

  // Bus signals, on the caller's thread until the stream connects, then on the stream's.
  static int onStreamAdded(sd_bus_message* message, void* cast, sd_bus_error*);
  static int onClosed(sd_bus_message*, void* cast, sd_bus_error*);
  bool serveBus(bool broken);

  // The stream's, on its thread.
  void receive(const pipewire::VideoImage& image, const platform::Rect& crop) override;
  // What ended the cast: the shell's word, or nothing said (the stream or the connection broke).
  enum class Ending { unsaid, sessionClosed, shellGone };
  void streamEnded() override { end(Ending::unsaid); }
  void end(Ending why);
  bool closedWhileItsWindowStayed();

  // The bus part.
  std::uint64_t window = 0;
  dbus::Bus bus;
  std::string session;
  std::string stream;
  dbus::Slot closedSlot;
  dbus::OwnerWatch owner;
  dbus::Slot addedSlot;
  std::optional<std::uint32_t> node;
  bool started = false;

  // The window's pixels, once Mutter named their node; its thread serves the bus as well.
  std::unique_ptr<pipewire::VideoStream> pixels;

  // The newest frame, written, read and taken under the lock. Its damage is where it may differ
  // from the frame taken last; only where an image may differ from it is that compared, and
  // only the pixels that differ written.
  mutable std::mutex lock;
  std::condition_variable arrived;
  CastFrame newestFrame;
  std::uint64_t taken = 0;  // the serial of the frame taken last
  bool holding = false;
  CastGeometry newestGeometry;
  bool newestRedFirst = false;
  std::uint64_t newest = 0;
  void refresh(const pipewire::VideoImage& image, const platform::Rect& crop);
  bool take(const FrameUse& use, bool newerOnly);
  std::atomic<bool> over{false};
  // Why it ended, when the shell told.
  bool closed = false;
  bool shellGone = false;
  std::optional<bool> stopped;
};

WindowCast::Cast::~Cast() {
  // Read before the stream goes, which its own events would take for the cast's end.
  const bool stop = started && !over;
  pixels.reset();
  // The stream's thread is gone: the connection is this thread's again.
  if (stop) {
    std::string ignored;
    callSession(bus.get(), session, "Stop", stopLimit, ignored);
  }
}

bool WindowCast::Cast::openSession(std::uint64_t shown, std::string& error) {
  window = shown;
  bus = dbus::openSessionBus(error);
  if (bus == nullptr) return false;
  std::string why;
  if (!createSession(bus.get(), session, why)) {
    error = "GNOME's screen cast cannot be reached: " + why;
    return false;
  }
  // Watched from the start: a session may close, or the shell go, at any time.
  if (!watchSignal(bus.get(), closedSlot, session, sessionInterface, "Closed", onClosed, this) ||
      !watchShell()) {
    error = "cannot watch the screen cast's session";
    return false;
  }
  if (!recordWindow(bus.get(), session, window, stream, why)) {
    error = "GNOME's screen cast refused window " + std::to_string(window) + ": " + why;
    return false;
  }
  if (!watchSignal(bus.get(), addedSlot, stream, streamInterface, "PipeWireStreamAdded",
                   onStreamAdded, this)) {
    error = "cannot watch the screen cast's stream";
    return false;
  }
  if (!callSession(bus.get(), session, "Start", callLimit, why)) {
    error = "GNOME's screen cast did not start: " + why;
    return false;
  }
  started = true;
  return true;
}

// Mutter's screen cast leaving the bus: the shell ended, and every cast with it, without a
// word of the sessions' own.
bool WindowCast::Cast::watchShell() {
  return owner.watch(bus.get(), screenCastService,
                     [this](std::string_view, std::string_view after) {
                       if (after.empty()) end(Ending::shellGone);
                     });
}

bool WindowCast::Cast::awaitNode(std::string& error) {
  const auto deadline = Clock::now() + callLimit;
  while (!node && !over) {
    const int processed = sd_bus_process(bus.get(), nullptr);
    if (processed < 0) {
      error = std::string("the session bus failed: ") + std::strerror(-processed);
      return false;
    }
    if (processed > 0) continue;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    sd_bus_wait(bus.get(), std::chrono::duration_cast<std::chrono::microseconds>(left).count());
  }
  if (node) return true;
  error = over ? "GNOME's screen cast closed before its stream came"
               : "GNOME's screen cast named no stream in time";
  return false;
}

bool WindowCast::Cast::connectStream(std::string& error) {
  // The signals read from the socket so far are handled here; later ones wake the stream's
  // thread.
  while (sd_bus_process(bus.get(), nullptr) > 0) {
  }
  pixels = pipewire::VideoStream::start(
      *node, *this, {sd_bus_get_fd(bus.get()), [this](bool broken) { return serveBus(broken); }},
      error);
  return pixels != nullptr;
}

int WindowCast::Cast::onStreamAdded(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* cast = static_cast<Cast*>(data);
  std::uint32_t id = 0;
  if (sd_bus_message_read(message, "u", &id) <= 0) return 0;
  cast->node = id;
  // The stream is added once; the watch goes before the loop's thread could see another.
  cast->addedSlot.reset();
  return 0;
}

int WindowCast::Cast::onClosed(sd_bus_message*, void* cast, sd_bus_error*) {
  static_cast<Cast*>(cast)->end(Ending::sessionClosed);
  return 0;
}

// A connection that broke takes the session along: Mutter ends a cast whose client left.
bool WindowCast::Cast::serveBus(bool broken) {
  int processed = 0;
  while ((processed = sd_bus_process(bus.get(), nullptr)) > 0) {
  }
  if (processed >= 0 && !broken) return true;
  end(Ending::unsaid);
  return false;
}

void WindowCast::Cast::receive(const pipewire::VideoImage& image, const platform::Rect& crop) {
  {
    const std::lock_guard<std::mutex> held(lock);
    if (holding) return;
    refresh(image, crop);
    newestFrame.serial = ++newest;
    newestGeometry = {partOf(image, crop), image.width, image.height};
    newestRedFirst = image.redFirst;
  }
  arrived.notify_all();
}

// Writes the image over the newest frame, where the sender says it may differ from the image
// before (all of it when the sender does not say), and adds where its colours differed to the
// frame's damage. An image of another size or part, or with red first, is copied whole, and
// the damage is unknown.
void WindowCast::Cast::refresh(const pipewire::VideoImage& image, const platform::Rect& crop) {
  const platform::Rect part = partOf(image, crop);
  CastFrame& frame = newestFrame;
  const bool fits = newest != 0 && part == newestGeometry.crop &&
                    image.width == newestGeometry.streamWidth &&
                    image.height == newestGeometry.streamHeight && !image.redFirst &&
                    !newestRedFirst && frame.width == part.width && frame.height == part.height &&
                    frame.pixels.size() == 4 * std::size_t(part.width) * part.height;
  if (!fits) {
    copyCrop(image, crop, frame);
    frame.damage.reset();
    return;
  }
  const std::vector<platform::Rect> whole{{0, 0, part.width, part.height}};
  const std::vector<platform::Rect> outdated =
      image.damage != nullptr ? damageInPart(*image.damage, part) : whole;
  addDamage(frame.damage,
            refreshFrame(frame, image.pixels + part.y * image.stride + 4 * std::size_t(part.x),
                         image.stride, outdated));
}

bool WindowCast::Cast::take(const FrameUse& use, bool newerOnly) {
  const std::lock_guard<std::mutex> held(lock);
  if (newestFrame.serial == 0 || (newerOnly && newestFrame.serial == taken)) return false;
  use(newestFrame);
  taken = newestFrame.serial;
  newestFrame.damage.emplace();
  return true;
}

void WindowCast::Cast::end(Ending why) {
  {
    const std::lock_guard<std::mutex> held(lock);
    over = true;
    closed = closed || why == Ending::sessionClosed;
    shellGone = shellGone || why == Ending::shellGone;
  }
  arrived.notify_all();
}

bool WindowCast::Cast::closedWhileItsWindowStayed() {
  {
    std::unique_lock<std::mutex> held(lock);
    arrived.wait_for(held, closedLimit, [&] { return closed || shellGone; });
    if (!closed || shellGone) return false;
  }
  return windowExists(window);
}

// --- WindowCast ----------------------------------------------------------------------------

WindowCast::WindowCast(std::unique_ptr<Cast> cast) : cast_(std::move(cast)) {}
WindowCast::~WindowCast() = default;

std::unique_ptr<WindowCast> WindowCast::start(std::uint64_t window, std::string& error) {
  auto cast = std::make_unique<Cast>();
  if (!cast->openSession(window, error) || !cast->awaitNode(error) || !cast->connectStream(error))
    return nullptr;
  return std::unique_ptr<WindowCast>(new WindowCast(std::move(cast)));
}

bool WindowCast::take(const FrameUse& use) {
  return cast_->take(use, false);
}

bool WindowCast::takeNewer(const FrameUse& use) {
  return cast_->take(use, true);
}

bool WindowCast::look(const FrameUse& use) const {
  const std::lock_guard<std::mutex> held(cast_->lock);
  if (cast_->newestFrame.serial == 0) return false;
  use(cast_->newestFrame);
  return true;
}

void WindowCast::hold() {
  const std::lock_guard<std::mutex> held(cast_->lock);
  cast_->holding = true;
}

bool WindowCast::held() const {
  const std::lock_guard<std::mutex> held(cast_->lock);
  return cast_->holding;
}

bool WindowCast::waitForFrame(std::uint64_t serial, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> held(cast_->lock);
  return cast_->arrived.wait_for(held, limit, [&] {
    return cast_->newest > serial || cast_->over;
  }) && cast_->newest > serial;
}

CastGeometry WindowCast::geometry() const {
  const std::lock_guard<std::mutex> held(cast_->lock);
  return cast_->newestGeometry;
}

bool WindowCast::ended() const {
  return cast_->over;
}

bool WindowCast::stoppedInShell() {
  if (!cast_->over) return false;
  if (!cast_->stopped) cast_->stopped = cast_->closedWhileItsWindowStayed();
  return *cast_->stopped;
}

platform::Rect partOf(const pipewire::VideoImage& image, const platform::Rect& crop) {
  const platform::Rect whole{0, 0, image.width, image.height};
  return platform::empty(crop) ? whole : platform::intersection(crop, whole);
}

platform::Rect copyCrop(const pipewire::VideoImage& image, const platform::Rect& crop,
                        CastFrame& frame) {
  const platform::Rect part = partOf(image, crop);
  frame.width = part.width;
  frame.height = part.height;
  frame.pixels.resize(4 * std::size_t(part.width) * part.height);
  copyRectangle(image, part, {0, 0, part.width, part.height}, frame);
  return part;
}

}  // namespace quorvane::gnome
