/*
 * Runs a GNOME Shell session from a script and lets a test drive it over that session's own bus.
 * The constructor starts the script, checks the variables it reported and connects to the bus, in
 * that order, since the connection needs the reported address. Most of the later methods are one
 * blocking call each to a test extension inside the shell, and a failed call throws. Programs
 * started in the session are remembered and ended first at teardown, before the bus connection and
 * the script.
 */
#include "gnome_session.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <thread>

#include "platform/dbus/session_bus.h"
#include "support/session_processes.h"

namespace quorvane::gnome {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using test::fail;
using test::pollUntil;

// Serves as both the bus name and the interface name in callTest.
constexpr const char* testService = "org.quorvane.ShellTest";
constexpr const char* testObject = "/org/quorvane/ShellTest";

// The test's own environment with `session` over it: a program sees no other desktop's
// display or bus.
std::vector<std::string> withSession(const std::vector<std::string>& session) {
  // WAYLAND_SOCKET goes even when the session does not set it, because Wayland clients prefer it
  // to WAYLAND_DISPLAY. For the rest, "WAYLAND_DISPLAY=wayland-1" yields the name WAYLAND_DISPLAY,
  // whose outer value is dropped in favour of the session's.
  std::vector<std::string> names = {"WAYLAND_SOCKET"};
  for (const std::string& assignment : session)
    names.push_back(assignment.substr(0, assignment.find('=')));
  return test::environmentWithout(names, session);
}

struct ReplyUnref {
  void operator()(sd_bus_message* reply) const { sd_bus_message_unref(reply); }
};
using Reply = std::unique_ptr<sd_bus_message, ReplyUnref>;

// A method of the test extension; throws when it fails.
Reply callTest(sd_bus* bus, const char* method, const char* signature, ...) {
  // The arguments after the signature are read as sd-bus reads them, so their number and C types
  // must match it: "sii" takes a C string and two ints.
  dbus::BusError error;
  sd_bus_message* reply = nullptr;
  va_list arguments;
  va_start(arguments, signature);
  const int result = sd_bus_call_methodv(bus, testService, testObject, testService, method,
                                         &error.error, &reply, signature, arguments);
  // Comes before the check, because fail throws and would leave the argument list open.
  va_end(arguments);
  if (result < 0) fail(std::string("the shell's ") + method + " failed: " + error.describe(result));
  return Reply(reply);
}

// The count a method of the test extension answers.
unsigned count(const Reply& reply, const char* method) {
  std::uint32_t number = 0;
  if (sd_bus_message_read(reply.get(), "u", &number) < 0)
    fail(std::string("the shell's ") + method + " answered no count");
  return number;
}

}  // namespace

GnomeSession::GnomeSession(Options options)
    : TestSession(options.screen, 20ms), script_("/tmp/quorvane-gnome-test-XXXXXX") {
  // The destructor does not run for an object whose constructor throws, so what was already
  // started is taken down here before the error goes on.
  try {
    start(options);
    checkEnvironment();
    connectBus();
  } catch (...) {
    tearDown();
    throw;
  }
}

GnomeSession::~GnomeSession() {
  tearDown();
}

void GnomeSession::start(const Options& options) {
  // The script's first argument is the screen size, such as 1280x720; the extensions follow.
  std::vector<std::string> arguments = {std::to_string(screen().width) + "x" +
                                        std::to_string(screen().height)};
  arguments.insert(arguments.end(), options.extensions.begin(), options.extensions.end());
  const std::string notStarted = "The GNOME session did not start";
  script_.start({.script = QUORVANE_GNOME_SESSION_SCRIPT,
                 .arguments = arguments,
                 .environment = withSession({}),
                 .pidVariable = "QUORVANE_GNOME_SHELL_PID",
                 .ended = {notStarted + ": ", "session.log", 25},
                 .late = {notStarted + " in 90 s: ", "session.log", 25},
                 .killWhenLate = true});
  startTime_ =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - script_.startedAt());
}

void GnomeSession::checkEnvironment() {
  if (shellPid() <= 0 || variable("WAYLAND_DISPLAY").empty() ||
      variable("DBUS_SESSION_BUS_ADDRESS").empty())
    fail("the GNOME session's environment lacks a variable: " + folder() + "/environment");
}

void GnomeSession::connectBus() {
  // The address is given outright, since the test's own environment may name another bus. Being a
  // bus client must be set before the start, as it makes sd-bus say the Hello a message bus
  // expects first.
  const std::string address = variable("DBUS_SESSION_BUS_ADDRESS");
  if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
      sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
    fail("cannot connect to the GNOME session's bus at " + address);
}

// Also runs after a start that failed halfway, when bus_ may still be null. Clearing the list and
// the pointer keeps anything from being ended or released twice.
void GnomeSession::tearDown() {
  for (pid_t program : programs_) test::endProcess(program);
  programs_.clear();
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
  script_.stop();
}

// The session keeps the pid as well and ends the program at teardown, so a test need not do so.
pid_t GnomeSession::run(const std::vector<std::string>& argv, const std::string& outputFile) {
  const pid_t pid = test::launch({argv, withSession(environment()), outputFile});
  programs_.push_back(pid);
  return pid;
}

cv::Mat GnomeSession::screenshot() {
  const std::string path = folder() + "/screenshot.png";
  callTest(bus_, "Screenshot", "s", path.c_str());
  cv::Mat shot = cv::imread(path, cv::IMREAD_COLOR);
  // Removed before the check, so a picture that cannot be read is not left behind; imread reports
  // one by an empty image, not by throwing.
  fs::remove(path);
  if (shot.empty()) fail("the shell's screenshot is no PNG");
  return shot;
}

void GnomeSession::click(cv::Point at) {
  callTest(bus_, "Click", "ii", at.x, at.y);
}

std::string GnomeSession::focusedWindowTitle() {
  const Reply reply = callTest(bus_, "FocusedWindowTitle", "");
  const char* title = nullptr;
  if (sd_bus_message_read(reply.get(), "s", &title) < 0) fail("FocusedWindowTitle said no title");
  // The text lies within the reply; the returned string copies it before the reply is released.
  return title;
}

bool GnomeSession::waitForFocus(const std::string& title, std::chrono::milliseconds limit) {
  // Asks the shell anew on each try; a call that fails throws instead of counting as not yet
  // focused.
  return pollUntil([&] { return focusedWindowTitle() == title; }, limit);
}

void GnomeSession::activateWindow(const std::string& title) {
  callTest(bus_, "ActivateWindowTitled", "s", title.c_str());
}

void GnomeSession::moveWindow(const std::string& title, cv::Point to) {
  callTest(bus_, "MoveWindowTitled", "sii", title.c_str(), to.x, to.y);
}

void GnomeSession::showOverview() {
  callTest(bus_, "ShowOverview", "");
}

void GnomeSession::hideOverview() {
  callTest(bus_, "HideOverview", "");
}

unsigned GnomeSession::stopScreenSharing() {
  return count(callTest(bus_, "StopScreenSharing", ""), "StopScreenSharing");
}

unsigned GnomeSession::screenSharingsStarted() {
  return count(callTest(bus_, "ScreenSharingsStarted", ""), "ScreenSharingsStarted");
}

// The test extension dies with the shell, so the methods that call it fail from then on.
void GnomeSession::killDesktop() {
  script_.killCompositor(test::CompositorScript::Target::compositorsGroup,
                         "the shell outlived SIGKILL for 10 s");
}

}  // namespace quorvane::gnome
