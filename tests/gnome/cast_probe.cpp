// Casts one window of a running GNOME Shell, for the tests and by hand.
//
//   cast_probe WINDOW FILE [SECONDS]
//
// Starts a cast of the window Mutter knows by WINDOW, waits for its first frame, saves it into
// the PNG file FILE and prints
//   first WIDTH HEIGHT crop X Y WIDTH HEIGHT stream WIDTH HEIGHT after MILLISECONDS
// (the time from the start of the cast). With SECONDS it then watches the cast that long,
// printing "frame SERIAL MILLISECONDS" for each newer frame taken (MILLISECONDS since the
// first), and "ended" when the cast ends, which stops the watch; last it saves the newest
// frame into FILE again. Errors go to standard error, one line each, and the exit status is 1.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "platform/gnome/window_cast.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvane::gnome::CastFrame;
using quorvane::gnome::WindowCast;

long millisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool save(const CastFrame& frame, const std::string& file) {
  const cv::Mat pixels(frame.height, frame.width, CV_8UC4,
                       const_cast<std::uint8_t*>(frame.pixels.data()));
  cv::Mat bgr;
  cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
  if (cv::imwrite(file, bgr)) return true;
  std::cerr << "cannot write " << file << std::endl;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: cast_probe WINDOW FILE [SECONDS]" << std::endl;
    return 1;
  }
  const std::uint64_t window = std::strtoull(argv[1], nullptr, 10);
  const std::string file = argv[2];
  const auto watchFor = std::chrono::seconds(argc == 4 ? std::atoi(argv[3]) : 0);

  const auto started = Clock::now();
  std::string error;
  const std::unique_ptr<WindowCast> cast = WindowCast::start(window, error);
  if (cast == nullptr) {
    std::cerr << error << std::endl;
    return 1;
  }
  CastFrame frame;
  const auto keep = [&](const CastFrame& newest) { frame = newest; };
  if (!cast->waitForFrame(0, 10s) || !cast->take(keep)) {
    std::cerr << (cast->ended() ? "the cast ended before its first frame"
                                : "no frame came within 10 s")
              << std::endl;
    return 1;
  }
  const auto first = Clock::now();
  const quorvane::gnome::CastGeometry geometry = cast->geometry();
  std::cout << "first " << frame.width << ' ' << frame.height << " crop " << geometry.crop.x << ' '
            << geometry.crop.y << ' ' << geometry.crop.width << ' ' << geometry.crop.height
            << " stream " << geometry.streamWidth << ' ' << geometry.streamHeight << " after "
            << millisecondsSince(started) << std::endl;
  if (!save(frame, file)) return 1;
  if (watchFor.count() == 0) return 0;

  const auto deadline = first + watchFor;
  while (Clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (cast->waitForFrame(frame.serial, left) && cast->takeNewer(keep))
      std::cout << "frame " << frame.serial << ' ' << millisecondsSince(first) << std::endl;
    if (cast->ended()) {
      std::cout << "ended " << millisecondsSince(first) << std::endl;
      break;
    }
  }
  return save(frame, file) ? 0 : 1;
}
