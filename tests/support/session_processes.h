#pragma once

// What the tests that start a desktop session of their own share: the programs they launch
// and end, waits with a limit, and failures that say why.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quorvane::test {

// Throws std::runtime_error: a session that cannot start ends the test that needed it.
[[noreturn]] void fail(const std::string& what);

// The last `count` lines of `file`, for a failure to show what a program said last.
std::string lastLines(const std::string& file, std::size_t count);

// Asks `ready` every `every` until it holds or `limit` passes.
bool pollUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit,
               std::chrono::milliseconds every = std::chrono::milliseconds(20));

struct Launch {
  std::vector<std::string> argv;         // the program, found on PATH, and its arguments
  std::vector<std::string> environment;  // the whole of it, "NAME=value"
  std::string output;                    // standard output and error, when named
  int input = -1;                        // standard input, when given
  bool ownProcessGroup = false;
};

// Starts a program; its process id.
pid_t launch(Launch what);

// Whether a child has ended, reaping it if so.
bool hasEnded(pid_t pid);

// SIGTERM, then SIGKILL if it has not ended within 5 s; to the process group that `pid` leads
// when `group`, whose every member gets SIGKILL then.
void endProcess(pid_t pid, bool group = false);

}  // namespace quorvane::test
