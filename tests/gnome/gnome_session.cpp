#include "gnome_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/dbus/session_bus.h"
#include "support/session_processes.h"

namespace quorvane::gnome {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using test::fail;
using test::pollUntil;

constexpr const char* testService = "org.quorvane.ShellTest";
constexpr const char* testObject = "/org/quorvane/ShellTest";

std::string nameOf(std::string_view assignment) {
  return std::string(assignment.substr(0, assignment.find('=')));
}

// The test's own environment with `session` over it: a program sees no other desktop's
// display or bus.
std::vector<std::string> withSession(const std::vector<std::string>& session) {
  std::vector<std::string> names;
  for (const std::string& assignment : session) names.push_back(nameOf(assignment));
  names.emplace_back("WAYLAND_SOCKET");
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::find(names.begin(), names.end(), nameOf(*variable)) == names.end())
      environment.emplace_back(*variable);
  }
  environment.insert(environment.end(), session.begin(), session.end());
  return environment;
}

// A process of someone else's that has ended: gone, or a zombie its parent has yet to reap.
bool isGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t afterName = line.rfind(')');
  return afterName == std::string::npos || line.substr(afterName + 2, 1) == "Z";
}

struct ReplyUnref {
  void operator()(sd_bus_message* reply) const { sd_bus_message_unref(reply); }
};
using Reply = std::unique_ptr<sd_bus_message, ReplyUnref>;

// A method of the test extension; throws when it fails.
Reply callTest(sd_bus* bus, const char* method, const char* signature, ...) {
  dbus::BusError error;
  sd_bus_message* reply = nullptr;
  va_list arguments;
  va_start(arguments, signature);
  const int result = sd_bus_call_methodv(bus, testService, testObject, testService, method,
                                         &error.error, &reply, signature, arguments);
  va_end(arguments);
  if (result < 0) fail(std::string("the shell's ") + method + " failed: " + error.describe(result));
  return Reply(reply);
}

}  // namespace

GnomeSession::GnomeSession(Options options) : TestSession(options.screen, 20ms) {
  char pattern[] = "/tmp/quorvane-gnome-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("mkdtemp failed");
  folder_ = pattern;
  try {
    start(options);
    readEnvironment();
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
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) fail("pipe failed");
  scriptInput_ = pipe[1];
  std::vector<std::string> argv = {
      "bash", QUORVANE_GNOME_SESSION_SCRIPT, folder_,
      std::to_string(screen().width) + "x" + std::to_string(screen().height)};
  argv.insert(argv.end(), options.extensions.begin(), options.extensions.end());
  const auto started = Clock::now();
  // Only the script holds the reading end, and only the test the writing end: the script sees
  // the end of its input when the test closes it or ends.
  script_ = test::launch({.argv = argv,
                          .environment = withSession({}),
                          .output = folder_ + "/session.log",
                          .input = pipe[0],
                          .ownProcessGroup = true});
  ::close(pipe[0]);
  const std::string environment = folder_ + "/environment";
  bool scriptEnded = false;
  const bool ready = pollUntil(
      [&] { return fs::exists(environment) || (scriptEnded = test::hasEnded(script_)); }, 90s);
  if (scriptEnded) {
    script_ = -1;
    fail("The GNOME session did not start: " + test::lastLines(folder_ + "/session.log", 25));
  }
  if (!ready)
    fail("The GNOME session did not start in 90 s: " +
         test::lastLines(folder_ + "/session.log", 25));
  startTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

void GnomeSession::readEnvironment() {
  std::ifstream in(folder_ + "/environment");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("QUORVANE_GNOME_SHELL_PID="))
      shellPid_ = std::stoi(line.substr(line.find('=') + 1));
    else
      environment_.push_back(line);
  }
  if (shellPid_ <= 0 || variable("WAYLAND_DISPLAY").empty() ||
      variable("DBUS_SESSION_BUS_ADDRESS").empty())
    fail("the GNOME session's environment lacks a variable: " + folder_ + "/environment");
}

std::string GnomeSession::variable(const std::string& name) const {
  for (const std::string& assignment : environment_)
    if (nameOf(assignment) == name) return assignment.substr(name.size() + 1);
  return {};
}

void GnomeSession::connectBus() {
  const std::string address = variable("DBUS_SESSION_BUS_ADDRESS");
  if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
      sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
    fail("cannot connect to the GNOME session's bus at " + address);
}

void GnomeSession::tearDown() {
  for (pid_t program : programs_) test::endProcess(program);
  programs_.clear();
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
  if (scriptInput_ >= 0) ::close(scriptInput_);
  scriptInput_ = -1;
  // The script stops the session as it ends, which takes a few seconds; past the limit, its
  // process group ends at once, and whatever the script started is left behind.
  if (script_ > 0) {
    if (!pollUntil([&] { return test::hasEnded(script_); }, 60s)) {
      ::kill(-script_, SIGKILL);
      ::waitpid(script_, nullptr, 0);
    }
  }
  script_ = -1;
  if (!folder_.empty()) fs::remove_all(folder_);
  folder_.clear();
}

pid_t GnomeSession::run(const std::vector<std::string>& argv, const std::string& outputFile) {
  const pid_t pid = test::launch({argv, withSession(environment_), outputFile});
  programs_.push_back(pid);
  return pid;
}

cv::Mat GnomeSession::screenshot() {
  const std::string path = folder_ + "/screenshot.png";
  callTest(bus_, "Screenshot", "s", path.c_str());
  cv::Mat shot = cv::imread(path, cv::IMREAD_COLOR);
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
  return title;
}

bool GnomeSession::waitForFocus(const std::string& title, std::chrono::milliseconds limit) {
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

void GnomeSession::killDesktop() {
  if (shellPid_ <= 0) return;
  ::kill(-shellPid_, SIGKILL);
  if (!pollUntil([&] { return isGone(shellPid_); }, 10s))
    fail("the shell outlived SIGKILL for 10 s");
}

}  // namespace quorvane::gnome
