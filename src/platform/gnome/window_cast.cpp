// A window cast: Mutter's screen-cast session over the session bus, its stream through
// PipeWire.
//
// The session is set up on the caller's thread: CreateSession, RecordWindow, Start, then the
// stream's PipeWire node from PipeWireStreamAdded. From then on a PipeWire thread loop serves
// both the stream and the bus connection, whose descriptor it watches: the frames and the
// signals that end the cast arrive on that one thread. The destructor stops the thread before
// it uses the connection again.

#include "platform/gnome/window_cast.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/dbus/owner_watch.h"
#include "platform/dbus/session_bus.h"
#include "platform/rect.h"

namespace quorvane::gnome {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dbus::Bus;
using dbus::BusError;
using dbus::Message;
using dbus::Slot;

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
// A first frame comes a few milliseconds after the stream starts, or not at all: it is asked
// for again after this long, a few times at most.
constexpr std::chrono::milliseconds firstFrameLimit = 500ms;
constexpr int mostNudges = 4;
// Each buffer is a monitor's worth of pixels, mapped into this process as into the shell's.
// A frame is copied out as soon as it arrives and its buffer handed back, so Mutter finds a
// free one whenever it records; the stream would otherwise take 16.
constexpr int fewestBuffers = 2;
constexpr int mostBuffers = 3;
// Beyond any monitor.
constexpr int largestSide = 16384;

// --- The session, over the session bus -----------------------------------------------------

Message screenCastCall(sd_bus* bus, const char* path, const char* interface, const char* member) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, screenCastService, path, interface, member) < 0)
    return nullptr;
  return Message(call);
}

// Sends `call` and reads the object path of its reply.
bool callForPath(sd_bus* bus, sd_bus_message* call, std::string& path, std::string& error) {
  BusError busError;
  int code = 0;
  const Message reply = dbus::callWithin(bus, call, callLimit, busError, code);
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
  const Message call = screenCastCall(bus, screenCastPath, screenCastInterface, "CreateSession");
  if (call == nullptr || sd_bus_message_append(call.get(), "a{sv}", 0) < 0) {
    error = "cannot make the call";
    return false;
  }
  return callForPath(bus, call.get(), session, error);
}

bool recordWindow(sd_bus* bus, const std::string& session, std::uint64_t window,
                  std::string& stream, std::string& error) {
  const Message call = screenCastCall(bus, session.c_str(), sessionInterface, "RecordWindow");
  if (call == nullptr || sd_bus_message_append(call.get(), "a{sv}", 2, "window-id", "t", window,
                                               "cursor-mode", "u", cursorHidden) < 0) {
    error = "cannot make the call";
    return false;
  }
  return callForPath(bus, call.get(), stream, error);
}

bool callSession(sd_bus* bus, const std::string& session, const char* member,
                 std::chrono::milliseconds limit, std::string& error) {
  const Message call = screenCastCall(bus, session.c_str(), sessionInterface, member);
  BusError busError;
  int code = 0;
  if (call != nullptr && dbus::callWithin(bus, call.get(), limit, busError, code) != nullptr)
    return true;
  error = call == nullptr ? "cannot make the call" : busError.describe(code);
  return false;
}

bool watchSignal(sd_bus* bus, Slot& slot, const std::string& path, const char* interface,
                 const char* member, sd_bus_message_handler_t handler, void* data) {
  sd_bus_slot* made = nullptr;
  if (sd_bus_match_signal(bus, &made, screenCastService, path.c_str(), interface, member, handler,
                          data) < 0)
    return false;
  slot.reset(made);
  return true;
}

// --- The stream's formats, in SPA's pods ---------------------------------------------------

// SPA's builder macros are C: their compound literals are an extension of g++'s and clang's in
// C++. They are kept to the two functions below.

// Raw video in the byte orders a frame is made from, any size; no DMA-BUF modifiers are
// offered, so Mutter sends the pixels in shared memory.
const spa_pod* videoFormats(spa_pod_builder& builder) {
  const spa_rectangle anySize = SPA_RECTANGLE(1920, 1080);
  const spa_rectangle smallest = SPA_RECTANGLE(1, 1);
  const spa_rectangle largest = SPA_RECTANGLE(largestSide, largestSide);
  const spa_fraction anyRate = SPA_FRACTION(0, 1);
  const spa_fraction slowest = SPA_FRACTION(0, 1);
  const spa_fraction fastest = SPA_FRACTION(1000, 1);
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&anySize, &smallest, &largest),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&anyRate, &slowest, &fastest)));
}

// Once the format is settled: buffers in shared memory only, and the two kinds of metadata
// read from them.
struct BufferParams {
  const spa_pod* params[3];
};
BufferParams bufferParams(spa_pod_builder& builder) {
  constexpr int memory = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
  BufferParams made{};
  made.params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(mostBuffers, fewestBuffers, mostBuffers), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(memory)));
  made.params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  made.params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  return made;
}

timespec toTimespec(std::chrono::milliseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::nanoseconds(duration - seconds).count())};
}

void initPipeWire() {
  static std::once_flag done;
  std::call_once(done, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// --- The cast ------------------------------------------------------------------------------

struct WindowCast::Cast {
  Cast() = default;
  Cast(const Cast&) = delete;
  Cast& operator=(const Cast&) = delete;
  ~Cast();

  bool openSession(std::uint64_t window, std::string& error);
  bool watchShell();
  bool awaitNode(std::string& error);
  bool connectStream(std::string& error);

  // Bus signals, on the caller's thread until the stream connects, then on the loop's.
  static int onStreamAdded(sd_bus_message* message, void* cast, sd_bus_error*);
  static int onClosed(sd_bus_message*, void* cast, sd_bus_error*);
  static void onBusReadable(void* cast, int fd, std::uint32_t mask);

  // PipeWire's events, on the loop's thread.
  static void onCoreError(void* cast, std::uint32_t id, int seq, int result, const char* message);
  static void onStateChanged(void* cast, pw_stream_state old, pw_stream_state state,
                             const char* error);
  static void onParamChanged(void* cast, std::uint32_t id, const spa_pod* param);
  static void onProcess(void* cast);
  static void onFirstFrameLate(void* cast, std::uint64_t expirations);

  void awaitFirstFrame();
  void nudge();

  bool holdsPicture(const spa_buffer* buffer) const;
  void receive(const spa_buffer* buffer);
  void end();

  // The bus part.
  Bus bus;
  std::string session;
  std::string stream;
  Slot closedSlot;
  dbus::OwnerWatch owner;
  Slot addedSlot;
  std::optional<std::uint32_t> node;
  bool started = false;

  // The PipeWire part.
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* pwStream = nullptr;
  spa_hook coreListener{};
  spa_hook streamListener{};
  spa_source* busSource = nullptr;
  spa_source* firstFrameTimer = nullptr;
  spa_video_info_raw format{};
  bool pictureSeen = false;  // the loop's thread's own, as the rest of this part
  int nudges = 0;

  // The newest frame, written and handed over under the lock: a frame is a window's worth of
  // memory, and one more to fill aside would cost as much again for the few milliseconds a
  // copy takes.
  std::mutex lock;
  std::condition_variable arrived;
  CastFrame pending;
  CastGeometry newestGeometry;
  std::uint64_t newest = 0;
  std::atomic<bool> over{false};
};

WindowCast::Cast::~Cast() {
  // Read before the stream goes, which its own events would take for the cast's end.
  const bool stop = started && !over;
  if (loop != nullptr) {
    pw_thread_loop_lock(loop);
    if (pwStream != nullptr) pw_stream_destroy(pwStream);
    if (busSource != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), busSource);
    if (firstFrameTimer != nullptr)
      pw_loop_destroy_source(pw_thread_loop_get_loop(loop), firstFrameTimer);
    if (core != nullptr) pw_core_disconnect(core);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    if (context != nullptr) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
  }
  // The loop's thread is gone: the connection is this thread's again.
  if (stop) {
    std::string ignored;
    callSession(bus.get(), session, "Stop", stopLimit, ignored);
  }
}

bool WindowCast::Cast::openSession(std::uint64_t window, std::string& error) {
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
                       if (after.empty()) end();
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
  initPipeWire();
  loop = pw_thread_loop_new("quorvane-cast", nullptr);
  if (loop == nullptr) {
    error = "cannot make PipeWire's thread";
    return false;
  }
  pw_loop* events = pw_thread_loop_get_loop(loop);
  context = pw_context_new(events, nullptr, 0);
  core = context != nullptr ? pw_context_connect(context, nullptr, 0) : nullptr;
  if (core == nullptr) {
    error = std::string("cannot connect to PipeWire: ") + std::strerror(errno);
    return false;
  }
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
  }();
  pw_core_add_listener(core, &coreListener, &coreEvents, this);

  pwStream = pw_stream_new(core, "quorvane-window-cast",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (pwStream == nullptr) {
    error = std::string("cannot make a PipeWire stream: ") + std::strerror(errno);
    return false;
  }
  static const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
  }();
  pw_stream_add_listener(pwStream, &streamListener, &streamEvents, this);

  std::uint8_t space[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
  const spa_pod* formats[] = {videoFormats(builder)};
  const int connected = pw_stream_connect(
      pwStream, PW_DIRECTION_INPUT, *node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
      formats, 1);
  if (connected < 0) {
    error =
        std::string("cannot connect to the cast's PipeWire stream: ") + std::strerror(-connected);
    return false;
  }

  // The signals read from the socket so far are handled here; later ones wake the loop.
  while (sd_bus_process(bus.get(), nullptr) > 0) {
  }
  busSource = pw_loop_add_io(events, sd_bus_get_fd(bus.get()), SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR,
                             false, onBusReadable, this);
  if (busSource == nullptr || pw_thread_loop_start(loop) < 0) {
    error = "cannot start PipeWire's thread";
    return false;
  }
  return true;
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
  static_cast<Cast*>(cast)->end();
  return 0;
}

void WindowCast::Cast::onBusReadable(void* data, int, std::uint32_t mask) {
  auto* cast = static_cast<Cast*>(data);
  int processed = 0;
  while ((processed = sd_bus_process(cast->bus.get(), nullptr)) > 0) {
  }
  // A connection that broke takes the session along: Mutter ends a cast whose client left.
  if (processed < 0 || (mask & (SPA_IO_HUP | SPA_IO_ERR)) != 0) {
    pw_loop_update_io(pw_thread_loop_get_loop(cast->loop), cast->busSource, 0);
    cast->end();
  }
}

void WindowCast::Cast::onCoreError(void* data, std::uint32_t id, int, int result, const char*) {
  // The connection to PipeWire itself broke.
  if (id == PW_ID_CORE && result == -EPIPE) static_cast<Cast*>(data)->end();
}

void WindowCast::Cast::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                      const char*) {
  auto* cast = static_cast<Cast*>(data);
  if (state == PW_STREAM_STATE_STREAMING && !cast->pictureSeen) cast->awaitFirstFrame();
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) cast->end();
}

// Mutter records a frame as the stream starts, then only when the window changes; it may try
// before the stream's buffers exist, and lose that frame. Without a first frame a still window
// would show nothing, so one that is late is asked for again.
void WindowCast::Cast::awaitFirstFrame() {
  pw_loop* events = pw_thread_loop_get_loop(loop);
  if (firstFrameTimer == nullptr)
    firstFrameTimer = pw_loop_add_timer(events, onFirstFrameLate, this);
  if (firstFrameTimer == nullptr) return;
  timespec after = toTimespec(firstFrameLimit);
  timespec once{};
  pw_loop_update_timer(events, firstFrameTimer, &after, &once, false);
}

void WindowCast::Cast::onFirstFrameLate(void* data, std::uint64_t) {
  auto* cast = static_cast<Cast*>(data);
  if (cast->pictureSeen || cast->nudges >= mostNudges) return;
  ++cast->nudges;
  cast->nudge();
}

// Pausing the stream and resuming it starts Mutter's side again, which records a frame.
void WindowCast::Cast::nudge() {
  pw_stream_set_active(pwStream, false);
  pw_stream_set_active(pwStream, true);
  awaitFirstFrame();
}

void WindowCast::Cast::onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto* cast = static_cast<Cast*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  spa_video_info_raw settled{};
  if (spa_format_video_raw_parse(param, &settled) < 0) return;
  cast->format = settled;
  std::uint8_t space[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
  BufferParams made = bufferParams(builder);
  pw_stream_update_params(cast->pwStream, made.params, 3);
}

// Mutter sends buffers without pixels too (only metadata changed) and marks those it could not
// fill; neither replaces the frame before.
bool WindowCast::Cast::holdsPicture(const spa_buffer* buffer) const {
  if (buffer->n_datas < 1 || buffer->datas[0].data == nullptr) return false;
  const spa_chunk* chunk = buffer->datas[0].chunk;
  if (chunk->size == 0 || (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) return false;
  const auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
  return header == nullptr || (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) == 0;
}

void WindowCast::Cast::onProcess(void* data) {
  auto* cast = static_cast<Cast*>(data);
  // Only the newest picture counts; the others go straight back.
  pw_buffer* newestBuffer = nullptr;
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(cast->pwStream)) {
    if (!cast->holdsPicture(buffer->buffer)) {
      pw_stream_queue_buffer(cast->pwStream, buffer);
      continue;
    }
    if (newestBuffer != nullptr) pw_stream_queue_buffer(cast->pwStream, newestBuffer);
    newestBuffer = buffer;
  }
  if (newestBuffer == nullptr) return;
  cast->pictureSeen = true;
  cast->receive(newestBuffer->buffer);
  pw_stream_queue_buffer(cast->pwStream, newestBuffer);
}

void WindowCast::Cast::receive(const spa_buffer* buffer) {
  const int width = static_cast<int>(format.size.width);
  const int height = static_cast<int>(format.size.height);
  const spa_data& data = buffer->datas[0];
  const std::size_t stride = data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride)
                                                    : 4 * std::size_t(width);
  const std::size_t offset = data.chunk->offset;
  if (width <= 0 || height <= 0 || stride < 4 * std::size_t(width) ||
      offset + stride * (height - 1) + 4 * std::size_t(width) > data.maxsize)
    return;
  platform::Rect crop;
  const auto* region = static_cast<const spa_meta_region*>(
      spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  if (region != nullptr && spa_meta_region_is_valid(region))
    crop = {region->region.position.x, region->region.position.y,
            static_cast<int>(region->region.size.width),
            static_cast<int>(region->region.size.height)};
  const bool redFirst =
      format.format == SPA_VIDEO_FORMAT_RGBx || format.format == SPA_VIDEO_FORMAT_RGBA;
  {
    const std::lock_guard<std::mutex> held(lock);
    const platform::Rect part = copyCrop(
        {static_cast<const std::uint8_t*>(data.data) + offset, width, height, stride, redFirst},
        crop, pending);
    pending.serial = ++newest;
    newestGeometry = {part, width, height};
  }
  arrived.notify_all();
}

void WindowCast::Cast::end() {
  {
    const std::lock_guard<std::mutex> held(lock);
    over = true;
  }
  arrived.notify_all();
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

bool WindowCast::takeNewest(CastFrame& frame) {
  const std::lock_guard<std::mutex> held(cast_->lock);
  if (cast_->pending.serial <= frame.serial) return false;
  std::swap(cast_->pending, frame);
  return true;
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

platform::Rect copyCrop(const StreamImage& image, const platform::Rect& crop, CastFrame& frame) {
  const platform::Rect whole{0, 0, image.width, image.height};
  const platform::Rect part = platform::empty(crop) ? whole : platform::intersection(crop, whole);
  frame.width = part.width;
  frame.height = part.height;
  const std::size_t rowBytes = 4 * std::size_t(part.width);
  frame.pixels.resize(rowBytes * part.height);
  for (int y = 0; y < part.height; ++y) {
    const std::uint8_t* from = image.pixels + (part.y + y) * image.stride + 4 * std::size_t(part.x);
    std::uint8_t* to = frame.pixels.data() + y * rowBytes;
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
  return part;
}

}  // namespace quorvane::gnome
