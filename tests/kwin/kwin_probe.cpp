// Drives the KWin parts of the Wayland backend for kwin_session.sh, on a session bus with KWin.
//
//   kwin_probe watch          prints "ready BUS_NAME SCRIPT_NAME", then a line for each change of
//                             the active window, "active ID X Y WIDTH HEIGHT" or "none", and
//                             "damages COUNT" when the count of its damages changed, each checked
//                             every 100 ms, until SIGTERM or SIGINT; then unloads the script and
//                             prints "stopped"
//   kwin_probe capture FILE   waits for the active window, captures it into the PNG file FILE
//                             and prints "captured ID WIDTH HEIGHT"
//
// Errors go to standard error, one line each, and the exit status is 1.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <string_view>

#include "platform/kwin/kwin_capture.h"
#include "platform/kwin/kwin_foreground.h"

namespace {

using namespace std::chrono_literals;
using quorvane::kwin::ForegroundState;
using quorvane::kwin::ForegroundWatch;

sigset_t quitSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// True when a quit signal came within `wait`.
bool quitWithin(std::chrono::milliseconds wait) {
  const sigset_t signals = quitSignals();
  const timespec timeout{0, static_cast<long>(std::chrono::nanoseconds(wait).count())};
  return sigtimedwait(&signals, nullptr, &timeout) > 0;
}

void printState(const ForegroundState& state) {
  if (state.windowId.empty()) {
    std::cout << "none" << std::endl;
    return;
  }
  const quorvane::platform::Rect& frame = state.frame;
  std::cout << "active " << state.windowId << ' ' << frame.x << ' ' << frame.y << ' ' << frame.width
            << ' ' << frame.height << std::endl;
}

int watch(ForegroundWatch& foreground) {
  std::uint64_t printed = 0;
  std::uint64_t printedDamages = 0;
  while (!quitWithin(100ms)) {
    const ForegroundState state = foreground.state();
    if (!state.reported) continue;
    if (state.changes != printed) printState(state);
    if (state.damages != printedDamages) std::cout << "damages " << state.damages << std::endl;
    printed = state.changes;
    printedDamages = state.damages;
  }
  foreground.stop();
  std::cout << "stopped" << std::endl;
  return 0;
}

int capture(ForegroundWatch& foreground, const std::string& file) {
  ForegroundState state = foreground.state();
  for (int tries = 0; tries < 100 && state.windowId.empty(); ++tries) {
    if (quitWithin(100ms)) return 1;
    state = foreground.state();
  }
  if (state.windowId.empty()) {
    std::cerr << "no active window" << std::endl;
    return 1;
  }
  std::string error;
  const quorvane::dbus::Bus bus = quorvane::dbus::openSessionBus(error);
  quorvane::kwin::FrameCollector frame(state.frame, state.buffer);
  std::vector<std::uint8_t> buffer;
  if (!bus ||
      !quorvane::kwin::captureWindow(bus.get(), state.windowId, 5000ms, frame, buffer, error)) {
    std::cerr << error << std::endl;
    return 1;
  }
  const quorvane::platform::MemoryImage& image = frame.image();
  const cv::Mat pixels(image.height, image.width, CV_8UC3,
                       const_cast<std::uint8_t*>(image.bytes.data()), image.stride);
  if (!cv::imwrite(file, pixels)) {
    std::cerr << "cannot write " << file << std::endl;
    return 1;
  }
  std::cout << "captured " << state.windowId << ' ' << image.width << ' ' << image.height
            << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (!(mode == "watch" && argc == 2) && !(mode == "capture" && argc == 3)) {
    std::cerr << "usage: kwin_probe watch | kwin_probe capture FILE" << std::endl;
    return 2;
  }
  // Blocked before the watch's thread starts, which inherits the mask: the signals wait for
  // sigtimedwait here.
  const sigset_t signals = quitSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::string error;
  const std::unique_ptr<ForegroundWatch> foreground = ForegroundWatch::start(error);
  if (!foreground) {
    std::cerr << error << std::endl;
    return 1;
  }
  std::cout << "ready " << foreground->busName() << ' ' << foreground->scriptName() << std::endl;
  return mode == "watch" ? watch(*foreground) : capture(*foreground, argv[2]);
}
