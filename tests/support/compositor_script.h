#pragma once

// A shell script that holds one compositor for one test: it starts the compositor, writes the
// session's variables to FOLDER/environment once the compositor serves, and stops it all when
// its standard input closes. The test alone holds the writing end of that input, so that the
// session stops however the test ends.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::test {

// The test's own environment without the variables named `hidden` (another desktop's display
// and bus), with `additions` after it.
std::vector<std::string> environmentWithout(const std::vector<std::string>& hidden,
                                            const std::vector<std::string>& additions);

class CompositorScript {
 public:
  // What a failed start says, followed by the last `lines` lines of `log`, a file of the folder.
  struct Failure {
    std::string message;
    std::string log;
    std::size_t lines;
  };

  struct Start {
    std::string script;                    // run by bash as SCRIPT FOLDER ARGUMENT...
    std::vector<std::string> arguments;    // after the folder
    std::vector<std::string> environment;  // the whole of it, "NAME=value"
    std::string pidVariable;               // the compositor's process id in FOLDER/environment
    Failure ended;                         // the script ended before it wrote the environment
    Failure late;                          // it had not written it within 90 s
    // Past the minute the script has to end once its input closes: SIGKILL to its process
    // group at once, rather than SIGTERM first and SIGKILL 5 s later.
    bool killWhenLate = false;
  };

  // Whom killCompositor's SIGKILL goes to.
  enum class Target { compositor, compositorsGroup };

  // Makes the script's folder from a mkdtemp pattern; it goes when the script stops.
  explicit CompositorScript(std::string folderPattern);
  ~CompositorScript();
  CompositorScript(const CompositorScript&) = delete;
  CompositorScript& operator=(const CompositorScript&) = delete;

  const std::string& folder() const { return folder_; }

  // Launches the script in a process group of its own, its output going to FOLDER/session.log,
  // and returns once it has written FOLDER/environment, read then; throws otherwise.
  void start(const Start& how);
  // When start launched the script.
  std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
  // Whether the script has ended, reaping it if so.
  bool hasEnded();

  // FOLDER/environment's lines but the compositor's process id, in their order.
  const std::vector<std::string>& variables() const { return variables_; }
  // The value of the variable called `name`; empty when there is none.
  std::string variable(const std::string& name) const;
  // The script's child, not the test's; -1 when FOLDER/environment names none.
  pid_t compositorPid() const { return compositorPid_; }

  // Closes the script's input and gives it a minute to stop the session, ending its process
  // group by force past that; then removes the folder. Once only.
  void stop();

  // SIGKILL to `target` and a wait until the compositor has ended (a zombie the script is yet
  // to reap included); throws `failure` if it outlives 10 s. Once only.
  void killCompositor(Target target, const std::string& failure);

 private:
  void launch(const Start& how);
  void awaitEnvironment(const Start& how);
  void readEnvironment(const std::string& pidVariable);
  [[noreturn]] void failWith(const Failure& failure) const;

  std::string folder_;
  std::chrono::steady_clock::time_point startedAt_{};
  pid_t script_ = -1;
  int scriptInput_ = -1;  // closed, it stops the session
  bool killWhenLate_ = false;
  std::vector<std::string> variables_;
  pid_t compositorPid_ = -1;
  bool compositorKilled_ = false;
};

}  // namespace quorvane::test
