// How the process ends: at once, from any thread, with one line for whatever went wrong; and
// the signals that end it.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "platform/posix/posix_desktop.h"

namespace quorvane::posix {

int quitSignalDescriptor() {
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGINT);
  sigaddset(&quitSignals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr) != 0)
    fail("cannot block SIGINT and SIGTERM");
  const int descriptor = signalfd(-1, &quitSignals, SFD_CLOEXEC);
  if (descriptor < 0) fail("cannot receive SIGINT and SIGTERM");
  return descriptor;
}

void endProcess(int code) {
  std::fflush(nullptr);
#ifdef __SANITIZE_ADDRESS__
  // _exit skips the leak check that would run at exit; done here, a leak fails the run.
  if (__lsan_do_recoverable_leak_check() != 0 && code == 0) code = 23;
#endif
  _exit(code);
}

namespace {

void writeLine(std::string_view message) {
  // Messages of libraries may span lines or end with a line break of their own; the report
  // stays one line.
  std::string line = "quorvane: ";
  for (const char c : message) line += c == '\n' ? ' ' : c;
  while (line.back() == ' ') line.pop_back();
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace

void fail(std::string_view message) {
  writeLine(message);
  endProcess(1);
}

void finish(std::string_view why) {
  writeLine(why);
  endProcess(0);
}

void reportLost(std::string_view why) {
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) fail(why);
  for (;;) ::pause();  // the thread that reported is ending the process
}

void runWorker(void (*loop)()) {
  try {
    loop();
  } catch (const std::exception& error) {
    fail(error.what());
  } catch (...) {
    fail("a worker thread failed for an unknown reason");
  }
  fail("a worker thread ended");
}

}  // namespace quorvane::posix
