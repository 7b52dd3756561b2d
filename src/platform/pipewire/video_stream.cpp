// A video stream through a PipeWire thread loop.
//
// Everything below but the constructor and the destructor runs on the loop's thread: the
// stream's events, the timers that ask again for a first image and let go of a still stream's
// pixels, and the served descriptor.

#include "platform/pipewire/video_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane::pipewire {
namespace {

using namespace std::chrono_literals;

// A first image comes a few milliseconds after the stream starts, or not at all: it is asked
// for again after this long, a few times at most.
constexpr std::chrono::milliseconds firstImageLimit = 500ms;
constexpr int mostNudges = 4;
// No image for this long and the stream counts as still: its buffers' pixels are let go.
constexpr std::chrono::milliseconds stillLimit = 1s;
// Each buffer may be a monitor's worth of pixels. An image is handed on as soon as it arrives
// and its buffer handed back, so the sender finds a free one whenever it records; the stream
// would otherwise take 16.
constexpr int fewestBuffers = 2;
constexpr int mostBuffers = 3;
// Beyond any monitor.
constexpr int largestSide = 16384;
// Rectangles of damage a buffer may carry; a sender with more names one that holds them all.
constexpr int mostDamaged = 16;

// --- The stream's formats, in SPA's pods ---------------------------------------------------

// SPA's builder macros are C: their compound literals are an extension of g++'s and clang's in
// C++. They are kept to the two functions below.

// Raw video in the byte orders an image is read in, any size; no DMA-BUF modifiers are
// offered, so the sender puts the pixels in shared memory.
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

// Once the format is settled: buffers in shared memory only, and the kinds of metadata read
// from them.
struct BufferParams {
  const spa_pod* params[4];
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
  made.params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * mostDamaged, sizeof(spa_meta_region),
                               sizeof(spa_meta_region) * mostDamaged)));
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

bool failed(std::string& error, const char* what, int code) {
  error = std::string(what) + ": " + std::strerror(code);
  return false;
}

// The buffer's crop metadata, or an empty rectangle when it names none.
platform::Rect cropOf(const spa_buffer* buffer) {
  const auto* region = static_cast<const spa_meta_region*>(
      spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  if (region == nullptr || !spa_meta_region_is_valid(region)) return {};
  return {region->region.position.x, region->region.position.y,
          static_cast<int>(region->region.size.width),
          static_cast<int>(region->region.size.height)};
}

// The pixels of one buffer, mapped when first read and let go once the stream is still. Kept
// mapped for as long as the stream lasts, as PipeWire would map them, every buffer once read
// would count in full against this process whenever the sender has let go of its own mapping,
// as it does while the picture stays still; mapped only while read, each image would cost
// faults on every page it holds.
class MappedPixels {
 public:
  MappedPixels() = default;
  ~MappedPixels() { release(); }
  MappedPixels(const MappedPixels&) = delete;
  MappedPixels& operator=(const MappedPixels&) = delete;

  // The first byte of `data`'s `maxsize`, or nullptr when it cannot be read.
  const std::uint8_t* bytes(const spa_data& data) {
    if (data.type == SPA_DATA_MemPtr) return static_cast<const std::uint8_t*>(data.data);
    if (bytes_ == nullptr && data.type == SPA_DATA_MemFd && data.fd >= 0) map(data);
    return bytes_;
  }
  void release() {
    if (mapping_ != nullptr) munmap(mapping_, length_);
    mapping_ = nullptr;
    bytes_ = nullptr;
  }

 private:
  void map(const spa_data& data) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t skipped = data.mapoffset % page;
    length_ = skipped + data.maxsize;
    void* mapped = mmap(nullptr, length_, PROT_READ, MAP_SHARED, static_cast<int>(data.fd),
                        static_cast<off_t>(data.mapoffset - skipped));
    if (mapped == MAP_FAILED) return;
    mapping_ = mapped;
    bytes_ = static_cast<const std::uint8_t*>(mapped) + skipped;
  }

  void* mapping_ = nullptr;
  std::size_t length_ = 0;
  const std::uint8_t* bytes_ = nullptr;
};

using Damage = std::optional<std::vector<platform::Rect>>;

// The buffer's damage: its rectangles up to the first one that is not valid, which ends them.
// Unknown when the buffer carries none, or names no rectangle for a picture it holds.
Damage damageOf(const spa_buffer* buffer) {
  const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
  if (meta == nullptr) return std::nullopt;
  std::vector<platform::Rect> damaged;
  const spa_meta_region* region = nullptr;
  spa_meta_for_each(region, meta) {
    if (!spa_meta_region_is_valid(region)) break;
    damaged.push_back({region->region.position.x, region->region.position.y,
                       static_cast<int>(region->region.size.width),
                       static_cast<int>(region->region.size.height)});
  }
  if (damaged.empty()) return std::nullopt;
  return damaged;
}

// A buffer the sender marked as one it could not fill.
bool spoilt(const spa_buffer* buffer) {
  if (buffer->n_datas >= 1 && (buffer->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0)
    return true;
  const auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
  return header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
}

// Senders send buffers without pixels too (only metadata changed) and mark those they could not
// fill; neither replaces the image before.
bool holdsPicture(const spa_buffer* buffer) {
  if (buffer->n_datas < 1) return false;
  return buffer->datas[0].chunk->size != 0 && !spoilt(buffer);
}

}  // namespace

struct VideoStream::Loop {
  Loop(Receiver& receiver, Served served) : receiver(receiver), served(std::move(served)) {}
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop();

  bool connectCore(std::string& error);
  bool connectStream(std::uint32_t node, std::string& error);
  bool startThread();

  static void onCoreError(void* loop, std::uint32_t id, int seq, int result, const char* message);
  static void onStateChanged(void* loop, pw_stream_state old, pw_stream_state state,
                             const char* error);
  static void onParamChanged(void* loop, std::uint32_t id, const spa_pod* param);
  static void onProcess(void* loop);
  static void onFirstImageLate(void* loop, std::uint64_t expirations);
  static void onAddBuffer(void* loop, pw_buffer* buffer);
  static void onRemoveBuffer(void* loop, pw_buffer* buffer);
  static void onStill(void* loop, std::uint64_t expirations);
  static void onServedReady(void* loop, int fd, std::uint32_t mask);

  void awaitFirstImage();
  void nudge();
  void handOn(pw_buffer* buffer);
  void awaitStill();

  Receiver& receiver;
  Served served;
  pw_thread_loop* thread = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook coreListener{};
  spa_hook streamListener{};
  spa_source* servedSource = nullptr;
  spa_source* firstImageTimer = nullptr;
  spa_source* stillTimer = nullptr;
  std::vector<std::unique_ptr<MappedPixels>> mappings;  // one for each of the stream's buffers
  spa_video_info_raw format{};
  // What changed since the image handed on last; unknown before the first.
  Damage damageSince;
  bool pictureSeen = false;
  int nudges = 0;
};

VideoStream::Loop::~Loop() {
  if (thread == nullptr) return;
  pw_thread_loop_lock(thread);
  pw_loop* events = pw_thread_loop_get_loop(thread);
  if (stream != nullptr) pw_stream_destroy(stream);
  if (servedSource != nullptr) pw_loop_destroy_source(events, servedSource);
  if (firstImageTimer != nullptr) pw_loop_destroy_source(events, firstImageTimer);
  if (stillTimer != nullptr) pw_loop_destroy_source(events, stillTimer);
  if (core != nullptr) pw_core_disconnect(core);
  pw_thread_loop_unlock(thread);
  pw_thread_loop_stop(thread);
  if (context != nullptr) pw_context_destroy(context);
  pw_thread_loop_destroy(thread);
}

bool VideoStream::Loop::connectCore(std::string& error) {
  initPipeWire();
  thread = pw_thread_loop_new("quorvane-cast", nullptr);
  if (thread == nullptr) {
    error = "cannot make PipeWire's thread";
    return false;
  }
  context = pw_context_new(pw_thread_loop_get_loop(thread), nullptr, 0);
  core = context != nullptr ? pw_context_connect(context, nullptr, 0) : nullptr;
  if (core == nullptr) return failed(error, "cannot connect to PipeWire", errno);
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
  }();
  pw_core_add_listener(core, &coreListener, &coreEvents, this);
  return true;
}

bool VideoStream::Loop::connectStream(std::uint32_t node, std::string& error) {
  stream = pw_stream_new(core, "quorvane-window-cast",
                         pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                           "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (stream == nullptr) return failed(error, "cannot make a PipeWire stream", errno);
  static const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.add_buffer = onAddBuffer;
    events.remove_buffer = onRemoveBuffer;
    events.process = onProcess;
    return events;
  }();
  pw_stream_add_listener(stream, &streamListener, &streamEvents, this);

  std::uint8_t space[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
  const spa_pod* formats[] = {videoFormats(builder)};
  const int connected =
      pw_stream_connect(stream, PW_DIRECTION_INPUT, node, PW_STREAM_FLAG_AUTOCONNECT, formats, 1);
  if (connected < 0)
    return failed(error, "cannot connect to the cast's PipeWire stream", -connected);
  return true;
}

bool VideoStream::Loop::startThread() {
  pw_loop* events = pw_thread_loop_get_loop(thread);
  if (served.fd >= 0) {
    servedSource = pw_loop_add_io(events, served.fd, SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR, false,
                                  onServedReady, this);
    if (servedSource == nullptr) return false;
  }
  return pw_thread_loop_start(thread) >= 0;
}

void VideoStream::Loop::onServedReady(void* data, int, std::uint32_t mask) {
  auto* loop = static_cast<Loop*>(data);
  if (loop->served.ready((mask & (SPA_IO_HUP | SPA_IO_ERR)) != 0)) return;
  // Removed, not merely muted: the kernel reports a hung-up descriptor whatever it is asked
  // to watch, and the loop would wake for it without end.
  pw_loop_destroy_source(pw_thread_loop_get_loop(loop->thread), loop->servedSource);
  loop->servedSource = nullptr;
}

void VideoStream::Loop::onCoreError(void* data, std::uint32_t id, int, int result, const char*) {
  // The connection to PipeWire itself broke.
  if (id == PW_ID_CORE && result == -EPIPE) static_cast<Loop*>(data)->receiver.streamEnded();
}

void VideoStream::Loop::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                       const char*) {
  auto* loop = static_cast<Loop*>(data);
  if (state == PW_STREAM_STATE_STREAMING && !loop->pictureSeen) loop->awaitFirstImage();
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
    loop->receiver.streamEnded();
}

// Without a first image a still picture would show nothing, so one that is late is asked for
// again.
void VideoStream::Loop::awaitFirstImage() {
  pw_loop* events = pw_thread_loop_get_loop(thread);
  if (firstImageTimer == nullptr)
    firstImageTimer = pw_loop_add_timer(events, onFirstImageLate, this);
  if (firstImageTimer == nullptr) return;
  timespec after = toTimespec(firstImageLimit);
  timespec once{};
  pw_loop_update_timer(events, firstImageTimer, &after, &once, false);
}

void VideoStream::Loop::onFirstImageLate(void* data, std::uint64_t) {
  auto* loop = static_cast<Loop*>(data);
  if (loop->pictureSeen || loop->nudges >= mostNudges) return;
  ++loop->nudges;
  loop->nudge();
}

// Pausing the stream and resuming it starts the sender's side again, which records an image.
void VideoStream::Loop::nudge() {
  pw_stream_set_active(stream, false);
  pw_stream_set_active(stream, true);
  awaitFirstImage();
}

void VideoStream::Loop::onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto* loop = static_cast<Loop*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  spa_video_info_raw settled{};
  if (spa_format_video_raw_parse(param, &settled) < 0) return;
  loop->format = settled;
  loop->damageSince.reset();
  std::uint8_t space[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
  BufferParams made = bufferParams(builder);
  pw_stream_update_params(loop->stream, made.params, 4);
}

void VideoStream::Loop::onProcess(void* data) {
  auto* loop = static_cast<Loop*>(data);
  // Only the newest picture counts; the others go straight back.
  pw_buffer* newestBuffer = nullptr;
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(loop->stream)) {
    if (!holdsPicture(buffer->buffer)) {
      if (spoilt(buffer->buffer)) loop->damageSince.reset();
      pw_stream_queue_buffer(loop->stream, buffer);
      continue;
    }
    // A picture passed over still changed what the next one is compared with.
    const Damage added = damageOf(buffer->buffer);
    if (loop->damageSince && added)
      loop->damageSince->insert(loop->damageSince->end(), added->begin(), added->end());
    else
      loop->damageSince.reset();
    if (newestBuffer != nullptr) pw_stream_queue_buffer(loop->stream, newestBuffer);
    newestBuffer = buffer;
  }
  if (newestBuffer == nullptr) return;
  loop->pictureSeen = true;
  loop->handOn(newestBuffer);
  pw_stream_queue_buffer(loop->stream, newestBuffer);
  loop->awaitStill();
}

void VideoStream::Loop::onAddBuffer(void* data, pw_buffer* buffer) {
  auto* loop = static_cast<Loop*>(data);
  loop->mappings.push_back(std::make_unique<MappedPixels>());
  buffer->user_data = loop->mappings.back().get();
}

void VideoStream::Loop::onRemoveBuffer(void* data, pw_buffer* buffer) {
  auto& mappings = static_cast<Loop*>(data)->mappings;
  std::erase_if(mappings, [&](const auto& mapping) { return mapping.get() == buffer->user_data; });
  buffer->user_data = nullptr;
}

void VideoStream::Loop::awaitStill() {
  pw_loop* events = pw_thread_loop_get_loop(thread);
  if (stillTimer == nullptr) stillTimer = pw_loop_add_timer(events, onStill, this);
  if (stillTimer == nullptr) return;
  timespec after = toTimespec(stillLimit);
  timespec once{};
  pw_loop_update_timer(events, stillTimer, &after, &once, false);
}

void VideoStream::Loop::onStill(void* data, std::uint64_t) {
  for (const auto& mapping : static_cast<Loop*>(data)->mappings) mapping->release();
}

// An image whose rows would reach past its buffer is not handed on.
void VideoStream::Loop::handOn(pw_buffer* held) {
  auto* mapping = static_cast<MappedPixels*>(held->user_data);
  const spa_buffer* buffer = held->buffer;
  if (mapping == nullptr) return;
  const int width = static_cast<int>(format.size.width);
  const int height = static_cast<int>(format.size.height);
  const spa_data& data = buffer->datas[0];
  const std::size_t stride = data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride)
                                                    : 4 * std::size_t(width);
  const std::size_t offset = data.chunk->offset;
  if (width <= 0 || height <= 0 || stride < 4 * std::size_t(width) ||
      offset + stride * (height - 1) + 4 * std::size_t(width) > data.maxsize)
    return;
  const std::uint8_t* pixels = mapping->bytes(data);
  if (pixels == nullptr) return;
  const bool redFirst =
      format.format == SPA_VIDEO_FORMAT_RGBx || format.format == SPA_VIDEO_FORMAT_RGBA;
  const Damage damage = std::exchange(damageSince, std::vector<platform::Rect>{});
  receiver.receive({pixels + offset, width, height, stride, redFirst, damage ? &*damage : nullptr},
                   cropOf(buffer));
}

// --- VideoStream ---------------------------------------------------------------------------

VideoStream::VideoStream(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}
VideoStream::~VideoStream() = default;

std::unique_ptr<VideoStream> VideoStream::start(std::uint32_t node, Receiver& receiver,
                                                Served served, std::string& error) {
  auto loop = std::make_unique<Loop>(receiver, std::move(served));
  if (!loop->connectCore(error) || !loop->connectStream(node, error)) return nullptr;
  if (!loop->startThread()) {
    error = "cannot start PipeWire's thread";
    return nullptr;
  }
  return std::unique_ptr<VideoStream>(new VideoStream(std::move(loop)));
}

}  // namespace quorvane::pipewire
