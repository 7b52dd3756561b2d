// The PipeWire video stream the window cast receives its pixels through, against a source of
// the test's own on a PipeWire and WirePlumber of the test's own (a private runtime folder,
// under dbus-run-session): the images as the source sent them, in either byte order, with its
// crop or without one, from memory files of the source's own or from PipeWire's memory; no
// image's pixels left mapped once the stream is still; the stream's end when PipeWire goes; the
// descriptor it serves besides.

#include "platform/pipewire/video_stream.h"

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/session_processes.h"

extern char** environ;

namespace quorvane::pipewire {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
namespace fs = std::filesystem;

constexpr int imageWidth = 64;
constexpr int imageHeight = 48;
constexpr int imageStride = 4 * imageWidth + 16;

// The byte of `image`'s pixel (x, y) at `channel`, as the source writes it: each image tells
// which it is by `seed`.
std::uint8_t sourceByte(int seed, int x, int y, int channel) {
  return static_cast<std::uint8_t>(seed * 31 + x * 3 + y * 5 + channel * 64);
}

// Where a source's buffers live: in memory files it makes and maps itself, as a compositor's
// cast makes them, or in memory PipeWire hands out.
enum class Memory { sourcesFiles, pipewires };

// A video source of the test's own: a PipeWire stream that drives itself, like a compositor's
// cast, and sends an image only when told.
class Source {
 public:
  explicit Source(spa_video_format format, Memory memory = Memory::sourcesFiles)
      : format_(format), memory_(memory) {
    loop_ = pw_thread_loop_new("test-source", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) test::fail("the source cannot reach PipeWire");
    stream_ = pw_stream_new(core_, "test-source",
                            pw_properties_new(PW_KEY_MEDIA_CLASS, "Stream/Output/Video", nullptr));
    events_.version = PW_VERSION_STREAM_EVENTS;
    events_.param_changed = onParamChanged;
    events_.add_buffer = onAddBuffer;
    events_.remove_buffer = onRemoveBuffer;
    events_.process = onProcess;
    pw_stream_add_listener(stream_, &listener_, &events_, this);
    std::uint8_t space[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
    const spa_rectangle size = SPA_RECTANGLE(imageWidth, imageHeight);
    const spa_fraction rate = SPA_FRACTION(0, 1);
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format_),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)))};
    const int ownFiles = memory_ == Memory::sourcesFiles ? PW_STREAM_FLAG_ALLOC_BUFFERS : 0;
    if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER |
                                                       PW_STREAM_FLAG_MAP_BUFFERS | ownFiles),
                          params, 1) < 0)
      test::fail("the source's stream did not connect");
    pw_thread_loop_start(loop_);
  }

  ~Source() {
    pw_thread_loop_lock(loop_);
    pw_stream_destroy(stream_);
    pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  std::uint32_t node() {
    std::uint32_t id = PW_ID_ANY;
    const bool known = test::pollUntil(
        [&] {
          pw_thread_loop_lock(loop_);
          id = pw_stream_get_node_id(stream_);
          pw_thread_loop_unlock(loop_);
          return id != PW_ID_ANY;
        },
        5s);
    if (!known) test::fail("the source's node did not appear");
    return id;
  }

  // Sends image `seed` with `crop` in its metadata (none when empty) once the stream flows.
  void send(int seed, Rect crop) {
    pw_thread_loop_lock(loop_);
    seed_ = seed;
    crop_ = crop;
    pending_ = true;
    pw_stream_trigger_process(stream_);
    pw_thread_loop_unlock(loop_);
  }

 private:
  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* source = static_cast<Source*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    std::uint8_t space[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
    const spa_pod* params[] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(2, 2, 4), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(imageStride * imageHeight),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(imageStride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd | 1 << SPA_DATA_MemPtr))),
        static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))))};
    pw_stream_update_params(source->stream_, params, 2);
  }

  // A memory file for each buffer, mapped here for writing, when the source makes its own.
  static void onAddBuffer(void* data, pw_buffer* buffer) {
    if (static_cast<Source*>(data)->memory_ != Memory::sourcesFiles) return;
    spa_data& pixels = buffer->buffer->datas[0];
    const int file = memfd_create("test-source", MFD_CLOEXEC);
    if (file < 0 || ftruncate(file, imageStride * imageHeight) != 0)
      test::fail("the source cannot make a memory file");
    pixels.type = SPA_DATA_MemFd;
    pixels.flags = SPA_DATA_FLAG_READWRITE;
    pixels.fd = file;
    pixels.mapoffset = 0;
    pixels.maxsize = imageStride * imageHeight;
    pixels.data = mmap(nullptr, pixels.maxsize, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (pixels.data == MAP_FAILED) test::fail("the source cannot map its memory file");
  }
  static void onRemoveBuffer(void* data, pw_buffer* buffer) {
    if (static_cast<Source*>(data)->memory_ != Memory::sourcesFiles) return;
    spa_data& pixels = buffer->buffer->datas[0];
    munmap(pixels.data, pixels.maxsize);
    close(static_cast<int>(pixels.fd));
  }

  static void onProcess(void* data) {
    auto* source = static_cast<Source*>(data);
    if (!source->pending_) return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(source->stream_);
    if (buffer == nullptr) return;
    source->fill(buffer->buffer);
    source->pending_ = false;
    pw_stream_queue_buffer(source->stream_, buffer);
  }

  void fill(spa_buffer* buffer) const {
    spa_data& data = buffer->datas[0];
    auto* pixels = static_cast<std::uint8_t*>(data.data);
    for (int y = 0; y < imageHeight; ++y)
      for (int x = 0; x < imageWidth; ++x)
        for (int channel = 0; channel < 4; ++channel)
          pixels[y * imageStride + 4 * x + channel] = sourceByte(seed_, x, y, channel);
    data.chunk->offset = 0;
    data.chunk->stride = imageStride;
    data.chunk->size = imageStride * imageHeight;
    auto* region = static_cast<spa_meta_region*>(
        spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    if (region != nullptr)
      region->region = SPA_REGION(crop_.x, crop_.y, static_cast<std::uint32_t>(crop_.width),
                                  static_cast<std::uint32_t>(crop_.height));
  }

  spa_video_format format_;
  Memory memory_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  pw_stream_events events_{};
  spa_hook listener_{};
  int seed_ = 0;
  Rect crop_;
  bool pending_ = false;
};

// What the stream handed on: which of the source's images its bytes are, its size, its byte
// order and its crop.
struct Received {
  int seed = -1;  // the source's image it holds, -1 for one that matches none
  int width = 0;
  int height = 0;
  bool redFirst = false;
  Rect crop;
};

class Collector : public VideoStream::Receiver {
 public:
  void receive(const VideoImage& image, const Rect& crop) override {
    Received got{seedOf(image), image.width, image.height, image.redFirst, crop};
    {
      const std::lock_guard held(lock_);
      images_.push_back(got);
      lastPixels_ = image.pixels;
    }
    changed_.notify_all();
  }
  void streamEnded() override {
    {
      const std::lock_guard held(lock_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  // The first image that holds `seed`, asked for with `ask` every 100 ms for a few seconds: an
  // image sent before the stream is linked is lost.
  std::optional<Received> awaitImage(int seed, const std::function<void()>& ask) {
    for (int tries = 0; tries < 50; ++tries) {
      ask();
      std::unique_lock held(lock_);
      if (changed_.wait_for(held, 100ms, [&] { return holds(seed); })) {
        for (const Received& image : images_)
          if (image.seed == seed) return image;
      }
    }
    return std::nullopt;
  }
  const std::uint8_t* lastPixels() {
    const std::lock_guard held(lock_);
    return lastPixels_;
  }
  bool awaitEnd() {
    std::unique_lock held(lock_);
    return changed_.wait_for(held, 10s, [&] { return ended_; });
  }

 private:
  // The seed every byte of `image` agrees with, or -1.
  static int seedOf(const VideoImage& image) {
    for (int candidate = 0; candidate < 256; ++candidate)
      if (matches(image, candidate)) return candidate;
    return -1;
  }
  static bool matches(const VideoImage& image, int seed) {
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        for (int channel = 0; channel < 4; ++channel)
          if (image.pixels[y * image.stride + 4 * std::size_t(x) + channel] !=
              sourceByte(seed, x, y, channel))
            return false;
    return true;
  }
  bool holds(int seed) const {
    for (const Received& image : images_)
      if (image.seed == seed) return true;
    return false;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Received> images_;
  const std::uint8_t* lastPixels_ = nullptr;
  bool ended_ = false;
};

// Whether the page that holds `byte` is mapped into this process.
bool mapped(const std::uint8_t* byte) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(byte) & ~(page - 1));
  unsigned char resident = 0;
  return mincore(start, 1, &resident) == 0 || errno != ENOMEM;
}

// PipeWire and WirePlumber of the test's own, in a runtime folder of its own, which the stream
// and the source reach through XDG_RUNTIME_DIR.
class VideoStreamTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { pw_init(nullptr, nullptr); }

  void SetUp() override {
    char folder[] = "/tmp/quorvane-pipewire.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    home_ = folder;
    for (const char* sub : {"runtime", "config", "state"}) fs::create_directory(home_ / sub);
    fs::permissions(home_ / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    pipewire_ = start("pipewire");
    ASSERT_TRUE(test::pollUntil([&] { return fs::exists(home_ / "runtime" / "pipewire-0"); }, 10s))
        << test::lastLines(log("pipewire"), 20);
    wireplumber_ = start("wireplumber");
    // A stream made before WirePlumber serves stays unlinked.
    ASSERT_TRUE(test::pollUntil(wireplumberServes, 20s)) << test::lastLines(log("wireplumber"), 20);
  }

  void TearDown() override {
    stop(wireplumber_);
    stop(pipewire_);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  void stopPipeWire() { stop(pipewire_); }

  // Started in the test's environment, in a process group of its own.
  pid_t start(const std::string& program) {
    test::Launch what;
    what.argv = {program};
    for (char** variable = environ; *variable != nullptr; ++variable)
      what.environment.emplace_back(*variable);
    what.output = log(program);
    what.ownProcessGroup = true;
    return test::launch(what);
  }
  std::string log(const std::string& program) const {
    return (home_ / (program + ".log")).string();
  }

  static bool wireplumberServes() {
    FILE* dump = popen("pw-dump 2>/dev/null", "r");
    if (dump == nullptr) return false;
    std::string text;
    char chunk[4096];
    while (const std::size_t read = fread(chunk, 1, sizeof chunk, dump)) text.append(chunk, read);
    pclose(dump);
    return text.find("\"application.name\": \"WirePlumber\"") != std::string::npos;
  }

  static void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  fs::path home_;
  pid_t pipewire_ = -1;
  pid_t wireplumber_ = -1;
};

struct OrderCase {
  const char* name;
  spa_video_format format;
  bool redFirst;
  Memory memory;
  // A buffer's pixels are let go once the stream is still, unless PipeWire maps them itself:
  // kept mapped, each buffer the source ever filled would count against this process.
  bool pixelsLeftMapped;
  friend void PrintTo(const OrderCase& order, std::ostream* out) { *out << order.name; }
};

class VideoStreamOrderTest : public VideoStreamTest,
                             public testing::WithParamInterface<OrderCase> {};

TEST_P(VideoStreamOrderTest, HandsOnEachImageAsSentWithItsCropOrNone) {
  Source source(GetParam().format, GetParam().memory);
  Collector collector;
  std::string error;
  const auto stream = VideoStream::start(source.node(), collector, {}, error);
  ASSERT_NE(stream, nullptr) << error;

  const Rect crop{3, 2, 20, 10};
  const std::optional<Received> first = collector.awaitImage(1, [&] { source.send(1, crop); });
  ASSERT_TRUE(first) << "no image came";
  EXPECT_EQ(first->width, imageWidth);
  EXPECT_EQ(first->height, imageHeight);
  EXPECT_EQ(first->redFirst, GetParam().redFirst);
  EXPECT_EQ(first->crop, crop);

  const std::optional<Received> second = collector.awaitImage(2, [&] { source.send(2, {}); });
  ASSERT_TRUE(second) << "no second image came";
  EXPECT_EQ(second->crop, Rect{});
  EXPECT_TRUE(test::pollUntil(
      [&] { return mapped(collector.lastPixels()) == GetParam().pixelsLeftMapped; }, 3s))
      << "the last image's pixels are " << (GetParam().pixelsLeftMapped ? "not " : "")
      << "mapped once the stream is still";
}

INSTANTIATE_TEST_SUITE_P(
    Orders, VideoStreamOrderTest,
    testing::Values(OrderCase{"BlueFirst", SPA_VIDEO_FORMAT_BGRx, false, Memory::sourcesFiles,
                              false},
                    OrderCase{"RedFirst", SPA_VIDEO_FORMAT_RGBx, true, Memory::sourcesFiles, false},
                    OrderCase{"BlueFirstInPipeWiresMemory", SPA_VIDEO_FORMAT_BGRx, false,
                              Memory::pipewires, true}),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST_F(VideoStreamTest, EndsWhenPipeWireGoes) {
  Source source(SPA_VIDEO_FORMAT_BGRx);
  Collector collector;
  std::string error;
  const auto stream = VideoStream::start(source.node(), collector, {}, error);
  ASSERT_NE(stream, nullptr) << error;
  ASSERT_TRUE(collector.awaitImage(1, [&] { source.send(1, {}); })) << "no image came";
  stopPipeWire();
  EXPECT_TRUE(collector.awaitEnd());
}

// The descriptor is served on the stream's thread until its handler lets it go.
TEST_F(VideoStreamTest, ServesItsOwnersDescriptorUntilItsHandlerLetsItGo) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::atomic<int> readable{0};
  std::atomic<int> broken{0};
  std::atomic<bool> onTestThread{false};
  const std::thread::id testThread = std::this_thread::get_id();
  const auto handler = [&](bool hungUp) {
    if (std::this_thread::get_id() == testThread) onTestThread = true;
    if (hungUp) {
      ++broken;
      return false;
    }
    char byte = 0;
    if (read(ends[0], &byte, 1) == 1) ++readable;
    return true;
  };
  Source source(SPA_VIDEO_FORMAT_BGRx);
  Collector collector;
  std::string error;
  auto stream = VideoStream::start(source.node(), collector, {ends[0], handler}, error);
  ASSERT_NE(stream, nullptr) << error;

  ASSERT_EQ(write(ends[1], "ab", 2), 2);
  EXPECT_TRUE(test::pollUntil([&] { return readable == 2; }, 5s));
  close(ends[1]);
  EXPECT_TRUE(test::pollUntil([&] { return broken > 0; }, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(broken, 1) << "a descriptor let go is still watched";
  EXPECT_FALSE(onTestThread);
  // The descriptor is the owner's to close once the stream, whose thread watched it, is gone.
  stream.reset();
  close(ends[0]);
}

TEST(VideoStream, SaysInOneLineThatPipeWireCannotBeReached) {
  pw_init(nullptr, nullptr);
  setenv("PIPEWIRE_REMOTE", "quorvane-no-such-pipewire", 1);
  Collector collector;
  std::string error;
  EXPECT_EQ(VideoStream::start(1, collector, {}, error), nullptr);
  EXPECT_EQ(error.rfind("cannot connect to PipeWire: ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  unsetenv("PIPEWIRE_REMOTE");
}

}  // namespace
}  // namespace quorvane::pipewire
