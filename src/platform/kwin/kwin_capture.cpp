// CaptureWindow of KWin's ScreenShot2: the call, the pixels through a pipe, both within a time
// limit.
//
// KWin answers the call once it has rendered the window, then writes the pixels into the pipe
// from another thread and closes it. The pipe is read while the answer is awaited all the
// same: should KWin ever write first, a full pipe must not stall it.

#include "platform/kwin/kwin_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/kwin/kwin_service.h"

namespace quorvane::kwin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* screenShotPath = "/org/kde/KWin/ScreenShot2";
constexpr const char* screenShotInterface = "org.kde.KWin.ScreenShot2";
// Beyond any screen's window: 16384 × 16384 pixels of 4 bytes.
constexpr std::size_t mostBytes = std::size_t{1} << 30;
// Linux's limit for the pipes of an unprivileged process, unless an administrator changed it.
constexpr int largePipeBytes = 1 << 20;
// How long the pipe waits for KWin's reply once it holds a pipe's worth of pixels before it.
constexpr std::chrono::milliseconds patienceForReply{500};

class Pipe {
 public:
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    readEnd = ends[0];
    writeEnd = ends[1];
    // KWin writes a whole window at once: a larger pipe wakes this thread fewer times for it.
    // Above the system's limit the default size serves.
    fcntl(writeEnd, F_SETPIPE_SZ, largePipeBytes);
    // Only this end: the flag belongs to the open pipe, which KWin's copy of the write end
    // shares, and KWin writes as if it blocked.
    fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) | O_NONBLOCK);
  }
  ~Pipe() {
    closeWriteEnd();
    if (readEnd >= 0) close(readEnd);
  }
  bool isOpen() const { return readEnd >= 0; }
  // Once KWin's copy is the only one left, its closing ends the data.
  void closeWriteEnd() {
    if (writeEnd >= 0) close(writeEnd);
    writeEnd = -1;
  }

  int readEnd = -1;
  int writeEnd = -1;
};

struct Pending {
  dbus::Message reply;
};

int keepReply(sd_bus_message* reply, void* pending, sd_bus_error*) {
  static_cast<Pending*>(pending)->reply.reset(sd_bus_message_ref(reply));
  return 0;
}

// CaptureWindow(s handle, a{sv} options, h pipe).
dbus::Message captureCall(sd_bus* bus, const std::string& windowId, int pipe) {
  dbus::Message call = kwinMethodCall(bus, screenShotPath, screenShotInterface, "CaptureWindow");
  if (!call) return nullptr;
  sd_bus_message* m = call.get();
  if (sd_bus_message_append(m, "s", windowId.c_str()) < 0 ||
      sd_bus_message_append(m, "a{sv}", 2, "include-decoration", "b", 1, "include-shadow", "b", 0) <
          0 ||
      sd_bus_message_append(m, "h", pipe) < 0)
    return nullptr;
  return call;
}

// The capture of `windowId` into `pipe`, ready to send; nullptr, with `error` set, when the
// pipe or the call could not be made.
dbus::Message preparedCapture(sd_bus* bus, const std::string& windowId, const Pipe& pipe,
                              std::string& error) {
  if (!pipe.isOpen()) {
    error = std::string("cannot make a pipe for the window's pixels: ") + std::strerror(errno);
    return nullptr;
  }
  dbus::Message call = captureCall(bus, windowId, pipe.writeEnd);
  if (!call) error = "cannot build the window capture's call";
  return call;
}

// What the reply says of the pixels; width, height, stride and format, each of them.
std::optional<ImageDescription> readDescription(sd_bus_message* reply) {
  ImageDescription raw;
  std::optional<double> width, height, stride, format;
  if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return std::nullopt;
  while (sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &key) <= 0) return std::nullopt;
    const std::string_view name = key;
    std::optional<double>* field = name == "width"    ? &width
                                   : name == "height" ? &height
                                   : name == "stride" ? &stride
                                   : name == "format" ? &format
                                                      : nullptr;
    if (field != nullptr) {
      *field = dbus::readNumber(reply);
    } else if (sd_bus_message_skip(reply, "v") < 0) {
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
  }
  for (const std::optional<double>* value : {&width, &height, &stride, &format})
    if (!*value || **value < 0 || **value > INT_MAX) return std::nullopt;
  raw.width = static_cast<int>(*width);
  raw.height = static_cast<int>(*height);
  raw.stride = static_cast<std::size_t>(*stride);
  raw.format = static_cast<std::uint32_t>(*format);
  return raw;
}

std::string programPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "this program";
}

// One line that says what went wrong and, where the user can, what to change.
std::string refusal(const dbus::BusError& error, int code, const std::string& windowId,
                    std::chrono::milliseconds timeout) {
  const std::string_view name = error.name();
  if (name == "org.kde.KWin.ScreenShot2.Error.NoAuthorized")
    return "KWin refuses to let Quorvane capture windows: add a desktop entry to "
           "~/.local/share/applications (or /usr/share/applications) with Exec=" +
           programPath() + " and X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2";
  if (name == "org.kde.KWin.ScreenShot2.Error.InvalidWindow")
    return "KWin knows no window " + windowId + " any more";
  if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_UNKNOWN_OBJECT ||
      name == SD_BUS_ERROR_UNKNOWN_INTERFACE || name == SD_BUS_ERROR_UNKNOWN_METHOD)
    return "KWin offers no window capture here: ScreenShot2 needs KWin compositing with OpenGL";
  if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT || code == -ETIMEDOUT)
    return "KWin did not capture the window within " + std::to_string(timeout.count()) + " ms";
  return "KWin could not capture the window: " + error.describe(code);
}

// A pipe's worth of pixels and the row they may end in.
std::size_t roomAfterReply(const ImageDescription& image) {
  return largePipeBytes + 2 * image.stride;
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

// The reply and every pixel row, until the pipe ends, the image is complete or time is up.
// Rows go to the receiver as soon as they are whole, from a buffer of about a pipe's size:
// pixels that came before the reply are held until it says what they are.
class Transfer {
 public:
  Transfer(sd_bus* bus, int pipe, Clock::time_point deadline, CaptureReceiver& receiver,
           std::vector<std::uint8_t>& buffer)
      : bus_(bus), pipe_(pipe), deadline_(deadline), receiver_(receiver), buffer_(buffer) {}

  bool run(Pending& pending, std::string& error) {
    for (;;) {
      int processed = 0;
      while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (processed < 0) {
        error = "lost the session bus during a window capture";
        return false;
      }
      if (pending.reply && sd_bus_message_is_method_error(pending.reply.get(), nullptr))
        return true;
      if (pending.reply && !description_ && !describe(pending.reply.get(), error)) return false;
      if (complete() || (pipeEnded_ && description_)) return true;
      if (Clock::now() >= deadline_) return true;  // the caller tells what is missing
      if (!wait(error)) return false;
    }
  }

  // The reply described an image and every row of it came.
  bool complete() const { return description_ && nextRow_ == description_->height; }
  bool pipeEnded() const { return pipeEnded_; }
  std::size_t received() const { return received_; }
  const std::optional<ImageDescription>& description() const { return description_; }

 private:
  bool describe(sd_bus_message* reply, std::string& error) {
    description_ = readDescription(reply);
    if (!description_) {
      error = "KWin's reply to a window capture does not describe an image";
      return false;
    }
    if (expectedBytes() > mostBytes) {
      error = "KWin's reply to a window capture describes an image larger than any window";
      return false;
    }
    if (!receiver_.begin(*description_, error)) return false;
    handOnRows();
    return true;
  }

  std::size_t expectedBytes() const {
    return description_->stride * static_cast<std::size_t>(description_->height);
  }

  // KWin replies, then writes the pixels from a thread of its own, yet they may well come
  // first: the reply passes through the bus, which a busy desktop slows. Pixels before the
  // reply are held up to a pipe's worth; then the pipe waits for the reply, which only holds
  // KWin's writing thread back. Should the reply not follow within a while of that, KWin may be
  // writing before it replies, and is not held back. The while counts from the pipe's wait,
  // not from the call: KWin takes its time to render the window before it replies.
  bool readingPipe() const {
    return !pipeEnded_ && (description_ || held_ < largePipeBytes ||
                           Clock::now() >= waitingSince_ + patienceForReply);
  }

  bool wait(std::string& error) {
    const bool reading = readingPipe();
    pollfd watched[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {pipe_, static_cast<short>(reading ? POLLIN : 0), 0}};
    const bool pipeWaits = !reading && !pipeEnded_;
    const int timeout =
        pipeWaits ? millisecondsUntil(std::min(deadline_, waitingSince_ + patienceForReply))
                  : millisecondsUntil(deadline_);
    if (poll(watched, 2, timeout) < 0 && errno != EINTR) {
      error = std::string("cannot wait for KWin: ") + std::strerror(errno);
      return false;
    }
    if (!reading || !(watched[1].revents & (POLLIN | POLLHUP))) return true;
    return drainPipe(error);
  }

  // Takes what the pipe holds now, handing on each row made whole.
  bool drainPipe(std::string& error) {
    while (readingPipe()) {
      makeRoom();
      const ssize_t got = read(pipe_, buffer_.data() + held_, buffer_.size() - held_);
      if (got == 0) {
        pipeEnded_ = true;
        return true;
      }
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        error = std::string("cannot read the window's pixels: ") + std::strerror(errno);
        return false;
      }
      held_ += static_cast<std::size_t>(got);
      received_ += static_cast<std::size_t>(got);
      if (!description_ && held_ >= largePipeBytes && waitingSince_ == Clock::time_point{})
        waitingSince_ = Clock::now();
      if (received_ > (description_ ? expectedBytes() : mostBytes)) {
        error = "KWin sent more pixels than the image it described";
        return false;
      }
      if (description_) handOnRows();
    }
    return true;
  }

  // Room for a pipe's worth, and for a whole row; before the reply, for all that came.
  void makeRoom() {
    if (description_) {
      // What a read leaves is handed on at once but for part of a row.
      const std::size_t wanted = roomAfterReply(*description_);
      if (buffer_.size() < wanted) buffer_.resize(wanted);
    } else if (buffer_.size() < held_ + largePipeBytes) {
      buffer_.resize(std::max(held_ + largePipeBytes, 2 * buffer_.size()));
    }
  }

  // Hands every whole row held on to the receiver and keeps the rest. The last row may end
  // without its padding.
  void handOnRows() {
    const ImageDescription& image = *description_;
    std::size_t offset = 0;
    while (nextRow_ < image.height) {
      const bool last = nextRow_ == image.height - 1;
      const std::size_t needed = last ? 4 * static_cast<std::size_t>(image.width) : image.stride;
      if (held_ - offset < needed) break;
      receiver_.row(nextRow_++, buffer_.data() + offset);
      offset += std::min(image.stride, held_ - offset);
    }
    if (offset == 0) return;  // nothing handed on; the buffer may not even exist yet
    std::memmove(buffer_.data(), buffer_.data() + offset, held_ - offset);
    held_ -= offset;
  }

  sd_bus* bus_;
  int pipe_;
  Clock::time_point deadline_;
  Clock::time_point waitingSince_{};  // when the pipe began to wait for the reply
  CaptureReceiver& receiver_;
  std::optional<ImageDescription> description_;
  std::vector<std::uint8_t>& buffer_;  // the first held_ bytes are not handed on yet
  std::size_t held_ = 0;
  std::size_t received_ = 0;
  int nextRow_ = 0;
  bool pipeEnded_ = false;
};

}  // namespace

bool captureWindow(sd_bus* bus, const std::string& windowId, std::chrono::milliseconds timeout,
                   CaptureReceiver& receiver, std::vector<std::uint8_t>& buffer,
                   std::string& error) {
  if (windowId.empty()) {
    error = "no window to capture";
    return false;
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  Pipe pipe;
  dbus::Message call = preparedCapture(bus, windowId, pipe, error);
  if (!call) return false;
  Pending pending;
  sd_bus_slot* slot = nullptr;
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(timeout);
  const int sent = sd_bus_call_async(bus, &slot, call.get(), keepReply, &pending,
                                     static_cast<std::uint64_t>(microseconds.count()));
  if (sent < 0) {
    error = std::string("cannot ask KWin for a window capture: ") + std::strerror(-sent);
    return false;
  }
  // Dropped before returning, the slot cancels a call still unanswered.
  const dbus::Slot pendingCall(slot);
  call.reset();  // the bus keeps its own reference until the call is written
  pipe.closeWriteEnd();

  Transfer transfer(bus, pipe.readEnd, deadline, receiver, buffer);
  if (!transfer.run(pending, error)) return false;
  if (!pending.reply) {
    error = refusal(dbus::BusError{}, -ETIMEDOUT, windowId, timeout);
    return false;
  }
  if (const sd_bus_error* failure = sd_bus_message_get_error(pending.reply.get())) {
    dbus::BusError busError;
    sd_bus_error_copy(&busError.error, failure);
    error = refusal(busError, 0, windowId, timeout);
    return false;
  }
  // Pixels that came long before the reply grew the buffer: that memory goes again.
  if (buffer.size() > roomAfterReply(*transfer.description())) {
    buffer.resize(roomAfterReply(*transfer.description()));
    buffer.shrink_to_fit();
  }
  if (!transfer.complete()) {
    const ImageDescription& image = *transfer.description();
    error = transfer.pipeEnded()
                ? "KWin sent " + std::to_string(transfer.received()) + " bytes for an image of " +
                      std::to_string(image.width) + "x" + std::to_string(image.height) +
                      " with rows " + std::to_string(image.stride) + " bytes apart"
                : "KWin did not send the window's pixels within " +
                      std::to_string(timeout.count()) + " ms";
    return false;
  }
  return true;
}

bool FrameCollector::begin(const ImageDescription& image, std::string& error) {
  reader_ = FrameReader::ofWindow(image, frame_, buffer_, error);
  if (!reader_) return false;
  image_ = platform::makeMemoryImage(frame_.width, frame_.height);
  return true;
}

void FrameCollector::row(int y, const std::uint8_t* pixels) {
  const platform::Rect whole{0, 0, frame_.width, frame_.height};
  layImageRow(*reader_, y, pixels, whole, whole, image_);
}

bool capturesAllowed(sd_bus* bus, std::string& error) {
  constexpr std::chrono::milliseconds timeout{5000};
  const std::string noWindow = "{00000000-0000-0000-0000-000000000000}";
  Pipe pipe;
  dbus::Message call = preparedCapture(bus, noWindow, pipe, error);
  if (!call) return false;
  dbus::BusError busError;
  int code = 0;
  if (dbus::callWithin(bus, call.get(), timeout, busError, code)) return true;
  if (busError.name() == "org.kde.KWin.ScreenShot2.Error.InvalidWindow") return true;
  error = refusal(busError, code, noWindow, timeout);
  return false;
}

}  // namespace quorvane::kwin
