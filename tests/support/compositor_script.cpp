#include "support/compositor_script.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "support/session_processes.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string_view nameOf(std::string_view assignment) {
  return assignment.substr(0, assignment.find('='));
}

// The compositor is the script's child: the test cannot wait for it, but a process descriptor
// of it tells when it has ended.
bool endedWithin(int pidfd, int milliseconds) {
  pollfd ended{.fd = pidfd, .events = POLLIN, .revents = 0};
  return ::poll(&ended, 1, milliseconds) > 0;
}

}  // namespace

std::vector<std::string> environmentWithout(const std::vector<std::string>& hidden,
                                            const std::vector<std::string>& additions) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::find(hidden.begin(), hidden.end(), nameOf(*variable)) == hidden.end())
      environment.emplace_back(*variable);
  }
  environment.insert(environment.end(), additions.begin(), additions.end());
  return environment;
}

CompositorScript::CompositorScript(std::string folderPattern) {
  if (::mkdtemp(folderPattern.data()) == nullptr) fail("mkdtemp failed");
  folder_ = std::move(folderPattern);
}

CompositorScript::~CompositorScript() {
  stop();
}

void CompositorScript::start(const Start& how) {
  killWhenLate_ = how.killWhenLate;
  launch(how);
  awaitEnvironment(how);
  readEnvironment(how.pidVariable);
}

void CompositorScript::launch(const Start& how) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) fail("pipe failed");
  scriptInput_ = pipe[1];
  std::vector<std::string> argv = {"bash", how.script, folder_};
  argv.insert(argv.end(), how.arguments.begin(), how.arguments.end());
  startedAt_ = std::chrono::steady_clock::now();
  // Only the script holds the reading end, and only the test the writing end: the script sees
  // the end of its input when the test closes it or ends.
  script_ = test::launch({.argv = argv,
                          .environment = how.environment,
                          .output = folder_ + "/session.log",
                          .input = pipe[0],
                          .ownProcessGroup = true});
  ::close(pipe[0]);
}

// The scripts give up on a compositor that does not serve within a minute, and say why.
void CompositorScript::awaitEnvironment(const Start& how) {
  bool ended = false;
  const bool written =
      pollUntil([&] { return fs::exists(folder_ + "/environment") || (ended = hasEnded()); }, 90s);
  if (ended) failWith(how.ended);
  if (!written) failWith(how.late);
}

void CompositorScript::failWith(const Failure& failure) const {
  fail(failure.message + lastLines(folder_ + "/" + failure.log, failure.lines));
}

void CompositorScript::readEnvironment(const std::string& pidVariable) {
  const std::string pidAssignment = pidVariable + "=";
  std::ifstream in(folder_ + "/environment");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(pidAssignment)) {
      variables_.push_back(line);
    } else if (line.size() > pidAssignment.size()) {
      compositorPid_ = std::stoi(line.substr(pidAssignment.size()));
    }
  }
}

std::string CompositorScript::variable(const std::string& name) const {
  for (const std::string& assignment : variables_)
    if (nameOf(assignment) == name) return assignment.substr(name.size() + 1);
  return {};
}

bool CompositorScript::hasEnded() {
  if (script_ <= 0) return true;
  if (!test::hasEnded(script_)) return false;
  script_ = -1;
  return true;
}

void CompositorScript::stop() {
  if (scriptInput_ >= 0) ::close(scriptInput_);
  scriptInput_ = -1;
  // The script stops the session as it ends, which takes a few seconds; past the limit, its
  // process group ends by force, and whatever the script started outside it is left behind.
  if (script_ > 0 && !pollUntil([&] { return hasEnded(); }, 60s)) {
    if (killWhenLate_) {
      ::kill(-script_, SIGKILL);
      ::waitpid(script_, nullptr, 0);
    } else {
      endProcess(script_, true);
    }
  }
  script_ = -1;
  if (!folder_.empty()) fs::remove_all(folder_);
  folder_.clear();
}

void CompositorScript::killCompositor(Target target, const std::string& failure) {
  if (compositorPid_ <= 0 || compositorKilled_) return;
  compositorKilled_ = true;
  // Opened before the signal, so that it names the compositor even once its id is free again.
  const int compositor = static_cast<int>(::syscall(SYS_pidfd_open, compositorPid_, 0));
  if (target == Target::compositorsGroup)
    ::kill(-compositorPid_, SIGKILL);
  else if (compositor >= 0)
    ::syscall(SYS_pidfd_send_signal, compositor, SIGKILL, nullptr, 0);
  if (compositor < 0) return;  // ended already
  const bool ended = endedWithin(compositor, 10'000);
  ::close(compositor);
  if (!ended) fail(failure);
}

}  // namespace quorvane::test
