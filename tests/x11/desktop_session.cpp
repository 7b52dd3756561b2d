/*
 * Starts a private Xvfb server and, if asked, openbox, then runs programs and drives windows there
 * over one Xlib connection. Startup has a fixed order: the server reports its display number
 * through a pipe, the connection is opened with that number, and only then is the window manager
 * launched and looked for. run records each pid in children_, and exitStatusIfEnded and stop take
 * it out once the process is reaped.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/session_processes.h"
#include "support/x11_desktop.h"

namespace quorvane::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using test::fail;

// Polls in slices of 100 ms, so the deadline is checked even while the writer is silent. End of
// file or the deadline returns what has arrived so far, which is empty if nothing came.
std::string readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

bool nameContains(Display* display, Window window, const std::string& wanted) {
  char* name = nullptr;
  const bool found = XFetchName(display, window, &name) && name != nullptr &&
                     std::strstr(name, wanted.c_str()) != nullptr;
  if (name != nullptr) XFree(name);
  return found;
}

// Searches the window tree below `window`, a few levels deep: window managers put each
// client into a frame of their own.
Window findNamed(Display* display, Window window, const std::string& wanted, int depth) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
  Window found = None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state == IsViewable && nameContains(display, children[i], wanted)) {
      found = children[i];
    } else if (depth > 0) {
      // waitForWindow passes a depth of 2, so three levels below the root are searched.
      found = findNamed(display, children[i], wanted, depth - 1);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Xlib's default handler ends the process on a protocol error. Windows can vanish between two
// requests, so findNamed goes by the calls' return values instead.
int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

DesktopSession::DesktopSession(Options options) : TestSession(options.screen, 100ms) {
  startServer(options);
  if (options.windowManager) startWindowManager();
}

DesktopSession::~DesktopSession() {
  for (pid_t pid : children_) {
    Child child{pid};
    stop(child, SIGTERM, 2s);
  }
  if (display_ != nullptr) XCloseDisplay(display_);
  if (server_ > 0) {
    Child server{server_};
    stop(server, SIGTERM, 5s);
  }
}

void DesktopSession::startServer(const Options& options) {
  int numberPipe[2];
  if (::pipe(numberPipe) != 0) fail("pipe failed");
  const std::string screen = std::to_string(options.screen.width) + "x" +
                             std::to_string(options.screen.height) + "x" +
                             std::to_string(options.depth);
  // A failed fork leaves -1 here. The parent then closes the last write end, so readLine meets end
  // of file and the empty number leads to fail; a failed exec ends the same way.
  server_ = ::fork();
  if (server_ == 0) {
    ::close(numberPipe[0]);
    // Xvfb picks a free display number and writes it to this descriptor, which stays open across
    // exec because pipe sets no close-on-exec flag.
    const std::string fd = std::to_string(numberPipe[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(numberPipe[1]);
  const std::string number = readLine(numberPipe[0], 20s);
  ::close(numberPipe[0]);
  if (number.empty()) fail("Xvfb did not start");
  displayName_ = ":" + number;
  display_ = XOpenDisplay(displayName_.c_str());
  if (display_ == nullptr) fail("cannot open " + displayName_);
  XSetErrorHandler(ignoreErrors);
}

void DesktopSession::startWindowManager() {
  run({"openbox"});
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    // A running window manager announces itself with this property on the root window.
    const Window check =
        test::windowIn(display_, DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK");
    if (check != None) return;
    std::this_thread::sleep_for(50ms);
  }
  fail("the window manager did not start");
}

Child DesktopSession::run(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment,
                          const std::string& errorFile) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!errorFile.empty()) {
      const int errors = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (errors < 0 || ::dup2(errors, STDERR_FILENO) < 0) ::_exit(127);
      ::close(errors);
    }
    ::setenv("DISPLAY", displayName_.c_str(), 1);
    // A program sees this X server as its whole desktop, even when the tests run in a
    // Wayland session; a test that wants a Wayland desktop names one.
    ::unsetenv("WAYLAND_DISPLAY");
    // putenv keeps the pointer it is given, hence the copy. These come after the two display
    // variables are handled, so a test can override both, for example with "DISPLAY=".
    for (const std::string& assignment : environment) ::putenv(::strdup(assignment.c_str()));
    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(::strdup(argument.c_str()));
    arguments.push_back(nullptr);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
  }
  children_.push_back(pid);
  return Child{pid};
}

int DesktopSession::exitStatusIfEnded(Child& child) {
  if (child.pid <= 0) return -1;
  int status = 0;
  if (::waitpid(child.pid, &status, WNOHANG) != child.pid) return -1;
  // Once reaped, the pid may be given to another process, so no later stop may signal it.
  std::erase(children_, child.pid);
  child.pid = -1;
  // An exit with 3 gives 3; an end by SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int DesktopSession::stop(Child& child, int signal, std::chrono::milliseconds limit) {
  // kill takes 0 or a negative pid as a whole group of processes, so a child already reaped or
  // never forked must not get that far.
  if (child.pid <= 0) return -1;
  const pid_t pid = child.pid;
  ::kill(pid, signal);
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const int status = exitStatusIfEnded(child);
    if (status >= 0) return status;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::erase(children_, pid);
  child.pid = -1;
  return -1;
}

void DesktopSession::killDesktop() {
  if (server_ <= 0) return;
  // Closed before the kill, because Xlib ends the process when it finds its connection broken.
  // Resetting display_ and server_ keeps the destructor from closing or stopping them again.
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
  ::kill(server_, SIGKILL);
  ::waitpid(server_, nullptr, 0);
  server_ = -1;
  // A killed server leaves its lock and socket behind.
  const std::string number = displayName_.substr(1);
  std::filesystem::remove("/tmp/.X" + number + "-lock");
  std::filesystem::remove("/tmp/.X11-unix/X" + number);
}

Window DesktopSession::waitForWindow(const std::string& name, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const Window found = findNamed(display_, DefaultRootWindow(display_), name, 2);
    if (found != None) return found;
    std::this_thread::sleep_for(50ms);
  }
  return None;
}

void DesktopSession::activate(Window window) {
  // A busy window manager may drop a request made while it still maps the window: ask again
  // until it is done.
  const auto deadline = Clock::now() + 15s;
  while (Clock::now() < deadline) {
    test::requestActivation(display_, window);
    XFlush(display_);
    // 25 polls of 20 ms leave about half a second between requests, so some 30 requests fit into
    // the 15 s.
    for (int poll = 0; poll < 25; ++poll) {
      if (test::activeWindow(display_) == window) return;
      std::this_thread::sleep_for(20ms);
    }
  }
  fail("the window manager never made the window active");
}

// A window manager gets the request in the server's place, so a managed window may still be at its
// old position on return.
void DesktopSession::moveWindow(Window window, int x, int y) {
  XMoveWindow(display_, window, x, y);
  XSync(display_, False);
}

Window DesktopSession::openWindow(const std::string& name, const cv::Mat& image, cv::Point at,
                                  bool overrideRedirect) {
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = overrideRedirect;
  const Window window =
      XCreateWindow(display_, RootWindow(display_, screen), at.x, at.y, image.cols, image.rows, 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  // Name and background are set before mapping, so the window has both when it first appears.
  XStoreName(display_, window, name.c_str());
  setBackground(window, image);
  XMapRaised(display_, window);
  XSync(display_, False);
  return window;
}

void DesktopSession::setBackground(Window window, const cv::Mat& image) {
  test::setBackgroundImage(display_, window, image);
  // Setting a background leaves the pixels already shown as they are; clearing paints it.
  XClearWindow(display_, window);
  XSync(display_, False);
}

cv::Mat DesktopSession::screenshot() {
  cv::Mat shot = test::screenshot(display_, test::screenArea(display_));
  if (shot.empty()) fail("cannot read the screen");
  return shot;
}

void DesktopSession::click(cv::Point at) {
  Child xdotool =
      run({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
  int status = -1;
  // A child's status can be collected only once, so the lambda stores it for the check below,
  // where 127 means that xdotool could not be run.
  if (!test::pollUntil([&] { return (status = exitStatusIfEnded(xdotool)) >= 0; }, 10s))
    fail("xdotool did not click within 10 s");
  if (status != 0) fail("xdotool could not click: status " + std::to_string(status));
}

ScratchFolder::ScratchFolder() {
  // mkdtemp writes the name it chose over the X's, so this must be a writable array.
  char pattern[] = "/tmp/quorvane-e2e-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::filesystem::remove_all(path_);
}

}  // namespace quorvane::e2e
