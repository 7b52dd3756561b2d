// The watch's object against a stand-in of KWin on a private session bus (the test runs under
// dbus-run-session): the stand-in loads the script as KWin's scripting would, and then makes
// the script's calls itself, in orders a real KWin gives only by chance. What the count of
// damages must say: a change of the active window's image, or of the window itself, even one
// that went away and came back between two reads.

#include "platform/kwin/kwin_foreground.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/dbus/session_bus.h"
#include "support/kwin_stand_in.h"

namespace quorvane::kwin {
namespace {

// Answers the loading, running and unloading of scripts, and makes the script's calls to the
// watch on the same connection.
class StandInKwin {
 public:
  StandInKwin() {
    bus_.serve("/Scripting", "org.kde.kwin.Scripting", scriptingVtable, nullptr);
    bus_.serve("/Scripting/Script0", "org.kde.kwin.Script", scriptVtable, nullptr);
  }

  // Calls METHOD of the watch at `service` as the script would: "Damaged" with an id,
  // "ActiveWindow" with an id and a frame (its buffer the same), "NoActiveWindow" with nothing.
  void report(const std::string& service, const char* method, const char* id = nullptr, int x = 0) {
    bus_.use([&](sd_bus* bus) { send(bus, service, method, id, x); });
  }

  const std::string& lastError() const { return lastError_; }

 private:
  void send(sd_bus* bus, const std::string& service, const char* method, const char* id, int x) {
    sd_bus_message* call = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(bus, &call, service.c_str(), foregroundPath,
                                             foregroundInterface, method),
              0);
    const dbus::Message owned(call);
    if (std::strcmp(method, "ActiveWindow") == 0) {
      ASSERT_GE(sd_bus_message_append(call, "sdddddddd", id, double(x), 0.0, 100.0, 80.0, double(x),
                                      0.0, 100.0, 80.0),
                0);
    } else if (id != nullptr) {
      ASSERT_GE(sd_bus_message_append(call, "s", id), 0);
    }
    dbus::BusError error;
    sd_bus_call(bus, call, 2000000, &error.error, nullptr);
    lastError_ = error.name();
  }

  static int loadScript(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "i", 0);
  }
  static int run(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, nullptr);
  }
  static int unloadScript(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "b", 1);
  }

  static constexpr sd_bus_vtable scriptingVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("loadScript", "ss", "i", loadScript, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("unloadScript", "s", "b", unloadScript, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  static constexpr sd_bus_vtable scriptVtable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_METHOD("run", "", "", run, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::string lastError_;
  StandInBus bus_;
};

class KwinForeground : public testing::Test {
 protected:
  void SetUp() override {
    // The watch hands its script over through a file there.
    ASSERT_NE(mkdtemp(runtimeDirectory_), nullptr);
    setenv("XDG_RUNTIME_DIR", runtimeDirectory_, 1);
    std::string error;
    watch_ = ForegroundWatch::start(error);
    ASSERT_TRUE(watch_) << error;
  }
  void TearDown() override {
    watch_.reset();
    rmdir(runtimeDirectory_);
  }

  void report(const char* method, const char* id = nullptr, int x = 0) {
    kwin_.report(watch_->busName(), method, id, x);
  }
  std::uint64_t damages() const { return watch_->state().damages; }

  char runtimeDirectory_[32] = "/tmp/quorvane-runtime-XXXXXX";
  StandInKwin kwin_;
  std::unique_ptr<ForegroundWatch> watch_;
};

constexpr const char* windowA = "{a}";
constexpr const char* windowB = "{b}";

TEST_F(KwinForeground, CountsTheActiveWindowsDamageAndEachChangeOfWindowNothingElse) {
  report("Damaged", windowA);
  EXPECT_EQ(damages(), 0u) << "a damage before any window was reported";
  report("ActiveWindow", windowA);
  EXPECT_EQ(damages(), 1u) << "the first window";
  report("Damaged", windowA);
  report("Damaged", windowA);
  EXPECT_EQ(damages(), 3u) << "two damages of the active window";
  report("Damaged", windowB);
  EXPECT_EQ(damages(), 3u) << "a damage of a window that is not active";
  report("ActiveWindow", windowA, 40);
  EXPECT_EQ(damages(), 3u) << "a move: the frame tells it, the image is the same";
  EXPECT_EQ(watch_->state().frame.x, 40);
  // B active and A again between two reads: A's image may have changed meanwhile, unseen.
  report("ActiveWindow", windowB);
  report("ActiveWindow", windowA, 40);
  EXPECT_EQ(damages(), 5u) << "another window, and back";
  report("NoActiveWindow");
  EXPECT_EQ(damages(), 6u) << "no window";
  report("Damaged", windowA);
  EXPECT_EQ(damages(), 6u) << "a damage with no window active";
  EXPECT_EQ(kwin_.lastError(), "");
}

TEST_F(KwinForeground, RefusesADamageFromAnotherProgramOrWithoutAnId) {
  report("ActiveWindow", windowA);
  std::string error;
  const dbus::Bus other = dbus::openSessionBus(error);
  ASSERT_TRUE(other) << error;
  dbus::BusError refusal;
  EXPECT_LT(
      sd_bus_call_method(other.get(), watch_->busName().c_str(), foregroundPath,
                         foregroundInterface, "Damaged", &refusal.error, nullptr, "s", windowA),
      0);
  EXPECT_EQ(refusal.name(), SD_BUS_ERROR_ACCESS_DENIED);
  report("Damaged");
  EXPECT_EQ(kwin_.lastError(), SD_BUS_ERROR_INVALID_ARGS);
  EXPECT_EQ(damages(), 1u);
}

}  // namespace
}  // namespace quorvane::kwin
