// quorvane-churn: treats the X desktop on DISPLAY the way a busy user and badly behaved
// programs do, for as long as it is told, then checks that Quorvane still covers a triangle.
//
//   quorvane-churn SECONDS [SEED]
//   quorvane-churn --resources PID
//
// Windows of its own (a third of them showing a triangle, every eighth an override-redirect
// popup) and windows of real programs are opened, moved (partly or wholly off the screen too),
// resized, minimised, restored, raised, made active, redrawn and closed at speed, and so is
// Quorvane's overlay moved, resized, unmapped, lowered and reshaped; some are
// destroyed right after being asked to become active, so that a capture meets windows that
// vanish between any two of its calls. At the end a window of its own showing a triangle
// becomes active and the tool waits for the picture's green ink to cover it.
//
// Prints one line of counts; exits 0 when the picture came, 1 when it did not, 2 on misuse.
// With --resources it prints instead what the X server holds for the connections of process
// PID: windows, pixmaps, graphics contexts, other resources, the bytes of the pixmaps, and
// apart from those the redirections of the desktop's top-level windows, which come and go
// with the windows.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/picture_ink.h"
#include "support/x11_desktop.h"
// Needs Xlib, which x11_desktop.h includes after OpenCV: Xlib's macros would break OpenCV.
#include <X11/extensions/XRes.h>
#include <X11/extensions/shape.h>

namespace {

using quorvane::test::pictureInk;
using quorvane::test::requestActivation;
using quorvane::test::screenOrigin;
using quorvane::test::screenshot;
using quorvane::test::setBackgroundImage;
using quorvane::test::windowsIn;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Counts {
  long ownWindows = 0;
  long programWindows = 0;
  long operations = 0;
  long errors = 0;  // requests of this tool that failed because a window had gone
};

Counts counts;

int countError(Display*, XErrorEvent*) {
  ++counts.errors;
  return 0;
}

// How much of the pixel at (x, y) lies inside the triangle, from 4 × 4 samples: the edge is
// smoothed as a real program draws it, which is what the detector's edge finder expects.
int coverage(const float (&corners)[3][2], int x, int y) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const float px = x + (sx + 0.5f) / 4, py = y + (sy + 0.5f) / 4;
      bool allLeft = true, allRight = true;
      for (int i = 0; i < 3; ++i) {
        const float* a = corners[i];
        const float* b = corners[(i + 1) % 3];
        const float cross = (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
        allLeft &= cross >= 0;
        allRight &= cross <= 0;
      }
      inside += allLeft || allRight;
    }
  }
  return inside;
}

// A dark triangle filling most of a `width` × `height` window, on white.
void showTriangle(Display* display, Window window, int width, int height) {
  const float corners[3][2] = {{width / 2.0f, height / 10.0f},
                               {width / 10.0f, height * 0.9f},
                               {width * 0.9f, height * 0.9f}};
  cv::Mat image(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto level =
          static_cast<std::uint8_t>(255 - 255 * coverage(corners, x, y) / 16 * 7 / 8);
      image.at<cv::Vec3b>(y, x) = {level, level, level};
    }
  }
  setBackgroundImage(display, window, image);
}

class Churn {
 public:
  Churn(Display* display, unsigned seed)
      : display_(display),
        root_(DefaultRootWindow(display)),
        screenWidth_(DisplayWidth(display, DefaultScreen(display))),
        screenHeight_(DisplayHeight(display, DefaultScreen(display))),
        random_(seed) {}

  ~Churn() {
    for (const Window window : windows_) XDestroyWindow(display_, window);
    for (const pid_t program : programs_) ::kill(program, SIGKILL);
    XSync(display_, False);
    reapPrograms(true);
  }

  // One thing done at random: to the desktop, to any of its windows, to Quorvane's overlay,
  // which any client can move, resize, unmap, lower or reshape, or a redraw of a window of this
  // tool's own.
  void step() {
    static constexpr void (Churn::*onDesktop[])() = {&Churn::openOwnWindow, &Churn::startProgram,
                                                     &Churn::endProgram, &Churn::closeOwnWindow,
                                                     &Churn::activateAndDestroyAtOnce};
    static constexpr void (Churn::*onAnyWindow[])(Window) = {
        &Churn::moveSomewhere, &Churn::resizeRandomly, &Churn::minimise,
        &Churn::restore,       &Churn::raise,          &Churn::activate};
    static constexpr void (Churn::*onOverlay[])(Window) = {&Churn::moveSomewhere,
                                                           &Churn::resizeRandomly, &Churn::unmap,
                                                           &Churn::lower, &Churn::reshape};
    constexpr int desktopChoices = std::size(onDesktop);
    constexpr int windowChoices = std::size(onAnyWindow);
    const int choice = pick(desktopChoices + windowChoices + 2);
    if (choice < desktopChoices) {
      (this->*onDesktop[choice])();
    } else if (choice < desktopChoices + windowChoices) {
      (this->*onAnyWindow[choice - desktopChoices])(anyWindow());
    } else if (choice == desktopChoices + windowChoices) {
      (this->*onOverlay[pick(std::size(onOverlay))])(overlay());
    } else {
      redraw(ownWindow());
    }
    ++counts.operations;
    XSync(display_, False);
    reapPrograms(false);
  }

  // A window showing a triangle, active and left alone: what Quorvane must still cover.
  Window showFinalTriangle(int width, int height) {
    const Window window = createWindow(width, height, false);
    showTriangle(display_, window, width, height);
    XStoreName(display_, window, "churn: final triangle");
    XMoveWindow(display_, window, screenWidth_ / 4, screenHeight_ / 4);
    XMapRaised(display_, window);
    XSync(display_, False);
    std::this_thread::sleep_for(500ms);
    activate(window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    return window;
  }

 private:
  int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

  Window createWindow(int width, int height, bool popup) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
    attributes.override_redirect = popup;
    const Window window = XCreateWindow(
        display_, root_, pick(screenWidth_), pick(screenHeight_), width, height, 0, CopyFromParent,
        InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    windows_.push_back(window);
    ++counts.ownWindows;
    return window;
  }

  void openOwnWindow() {
    if (windows_.size() >= 24) return closeOwnWindow();
    const int width = 60 + pick(500);
    const int height = 60 + pick(400);
    const Window window = createWindow(width, height, pick(8) == 0);
    if (pick(3) == 0) showTriangle(display_, window, width, height);
    XStoreName(display_, window, "churn");
    XMapWindow(display_, window);
  }

  void closeOwnWindow() {
    if (windows_.empty()) return;
    const std::size_t at = pick(static_cast<int>(windows_.size()));
    XDestroyWindow(display_, windows_[at]);
    windows_.erase(windows_.begin() + static_cast<long>(at));
  }

  void activateAndDestroyAtOnce() {
    const Window window = createWindow(100 + pick(300), 100 + pick(300), pick(4) == 0);
    XMapWindow(display_, window);
    activate(window);
    if (pick(2) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(pick(30)));
    XDestroyWindow(display_, window);
    windows_.pop_back();
  }

  void startProgram() {
    if (programs_.size() >= 6) return endProgram();
    static const std::vector<std::vector<const char*>> programs = {
        {"xlogo", nullptr}, {"xclock", "-update", "1", nullptr}, {"xeyes", nullptr}};
    const std::vector<const char*>& argv = programs[pick(static_cast<int>(programs.size()))];
    const pid_t child = ::fork();
    if (child == 0) {
      // Their complaints about fonts are not this tool's to show.
      ::freopen("/dev/null", "w", stderr);
      ::execvp(argv[0], const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    if (child > 0) {
      programs_.push_back(child);
      ++counts.programWindows;
    }
  }

  void endProgram() {
    if (programs_.empty()) return;
    const std::size_t at = pick(static_cast<int>(programs_.size()));
    ::kill(programs_[at], pick(2) == 0 ? SIGTERM : SIGKILL);
  }

  void reapPrograms(bool wait) {
    for (std::size_t i = 0; i < programs_.size();) {
      if (::waitpid(programs_[i], nullptr, wait ? 0 : WNOHANG) == programs_[i]) {
        programs_.erase(programs_.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }

  // The managed top-level windows, which include the real programs' windows.
  std::vector<Window> managedWindows() {
    return windowsIn(display_, root_, "_NET_CLIENT_LIST", 1024);
  }

  Window anyWindow() {
    std::vector<Window> candidates = managedWindows();
    candidates.insert(candidates.end(), windows_.begin(), windows_.end());
    return candidates.empty() ? None : candidates[pick(static_cast<int>(candidates.size()))];
  }

  Window ownWindow() {
    return windows_.empty() ? None : windows_[pick(static_cast<int>(windows_.size()))];
  }

  // Anywhere from wholly off the screen on one side to wholly off it on the other.
  void moveSomewhere(Window window) {
    if (window == None) return;
    XMoveWindow(display_, window, pick(screenWidth_ + 1200) - 600,
                pick(screenHeight_ + 1000) - 500);
  }

  void resizeRandomly(Window window) {
    if (window == None) return;
    XResizeWindow(display_, window, 1 + pick(900), 1 + pick(700));
  }

  void minimise(Window window) {
    if (window != None) XIconifyWindow(display_, window, DefaultScreen(display_));
  }

  void restore(Window window) {
    if (window != None) XMapRaised(display_, window);
  }

  void raise(Window window) {
    if (window != None) XRaiseWindow(display_, window);
  }

  void unmap(Window window) {
    if (window != None) XUnmapWindow(display_, window);
  }

  void lower(Window window) {
    if (window != None) XLowerWindow(display_, window);
  }

  // A random bounding shape, or an input shape that would catch clicks.
  void reshape(Window window) {
    if (window == None) return;
    XRectangle rectangle{
        static_cast<short>(pick(screenWidth_)), static_cast<short>(pick(screenHeight_)),
        static_cast<unsigned short>(1 + pick(400)), static_cast<unsigned short>(1 + pick(300))};
    XShapeCombineRectangles(display_, window, pick(2) == 0 ? ShapeBounding : ShapeInput, 0, 0,
                            &rectangle, 1, ShapeSet, Unsorted);
  }

  // Quorvane's overlay, looked for again when it is not known yet.
  Window overlay() {
    if (overlay_ == None) overlay_ = quorvane::test::topLevelOfClass(display_, "quorvaneWindow");
    return overlay_;
  }

  void redraw(Window window) {
    if (window == None) return;
    XSetWindowBackground(display_, window, static_cast<unsigned long>(random_()) & 0xffffff);
    XClearWindow(display_, window);
  }

  void activate(Window window) {
    if (window != None) requestActivation(display_, window);
  }

  Display* display_;
  Window root_;
  int screenWidth_;
  int screenHeight_;
  std::mt19937 random_;
  std::vector<Window> windows_;
  std::vector<pid_t> programs_;
  Window overlay_ = None;
};

// Nothing the churn draws leans to green, as the picture's ink and paper do.
bool mostlyInk(const cv::Mat& shot) {
  return cv::countNonZero(pictureInk(shot)) > shot.cols * shot.rows / 2;
}

// Polls what the screen shows (the overlay included) inside the lower middle of the window's
// triangle.
bool waitForPicture(Display* display, Window window, int width, int height,
                    std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const cv::Point origin = screenOrigin(display, window);
    const cv::Mat shot = screenshot(
        display, {origin.x + width / 3, origin.y + height * 6 / 10, width / 3, height / 5});
    if (!shot.empty() && mostlyInk(shot)) return true;
    std::this_thread::sleep_for(250ms);
  }
  return false;
}

struct Resources {
  long connections = 0;
  long windows = 0;
  long pixmaps = 0;
  long contexts = 0;
  long redirected = 0;  // one per top-level window on the desktop, whoever made it
  long others = 0;
  unsigned long pixmapBytes = 0;
};

void addClientResources(Display* display, XID client, Resources& sum) {
  const Atom window = XInternAtom(display, "WINDOW", False);
  const Atom pixmap = XInternAtom(display, "PIXMAP", False);
  const Atom context = XInternAtom(display, "GC", False);
  const Atom redirected = XInternAtom(display, "CompositeClientWindow", False);
  int typeCount = 0;
  XResType* types = nullptr;
  if (XResQueryClientResources(display, client, &typeCount, &types)) {
    for (int i = 0; i < typeCount; ++i) {
      const Atom type = types[i].resource_type;
      long& counter = type == window       ? sum.windows
                      : type == pixmap     ? sum.pixmaps
                      : type == context    ? sum.contexts
                      : type == redirected ? sum.redirected
                                           : sum.others;
      counter += types[i].count;
    }
    XFree(types);
  }
  unsigned long bytes = 0;
  if (XResQueryClientPixmapBytes(display, client, &bytes)) sum.pixmapBytes += bytes;
  ++sum.connections;
}

// The server knows the process behind each local connection.
int printResources(Display* display, pid_t process) {
  XResClientIdSpec everyProcess{0, XRES_CLIENT_ID_PID_MASK};
  long idCount = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(display, 1, &everyProcess, &idCount, &ids) != Success) {
    std::fputs("quorvane-churn: the X server cannot tell which process a client is\n", stderr);
    return 2;
  }
  Resources sum;
  for (long i = 0; i < idCount; ++i) {
    if (XResGetClientPid(&ids[i]) == process) addClientResources(display, ids[i].spec.client, sum);
  }
  XResClientIdsDestroy(idCount, ids);
  std::printf(
      "connections %ld windows %ld pixmaps %ld gcs %ld others %ld pixmap-bytes %lu "
      "redirected-windows %ld\n",
      sum.connections, sum.windows, sum.pixmaps, sum.contexts, sum.others, sum.pixmapBytes,
      sum.redirected);
  return 0;
}

int churnAndCheck(Display* display, std::chrono::seconds duration, unsigned seed) {
  XSetErrorHandler(countError);
  const auto started = Clock::now();
  {
    Churn churn(display, seed);
    while (Clock::now() - started < duration) churn.step();
  }
  bool covered = false;
  {
    Churn finish(display, seed);
    const Window window = finish.showFinalTriangle(500, 400);
    covered = waitForPicture(display, window, 500, 400, 30s);
  }
  std::printf(
      "churn: %.0f s, %ld windows of its own, %ld of programs, %ld operations, %ld failed "
      "requests; final triangle %s\n",
      std::chrono::duration<double>(Clock::now() - started).count(), counts.ownWindows,
      counts.programWindows, counts.operations, counts.errors, covered ? "covered" : "NOT covered");
  return covered ? 0 : 1;
}

[[noreturn]] void usage() {
  std::fputs("usage: quorvane-churn SECONDS [SEED]\n       quorvane-churn --resources PID\n",
             stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) usage();
  const bool resources = std::string(argv[1]) == "--resources";
  if (resources && argc != 3) usage();
  const long number = std::atol(argv[resources ? 2 : 1]);
  if (number <= 0) usage();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("quorvane-churn: cannot open the X display\n", stderr);
    return 2;
  }
  const int status = resources
                         ? printResources(display, static_cast<pid_t>(number))
                         : churnAndCheck(display, std::chrono::seconds(number),
                                         argc == 3 ? static_cast<unsigned>(std::atol(argv[2])) : 1);
  XCloseDisplay(display);
  return status;
}
