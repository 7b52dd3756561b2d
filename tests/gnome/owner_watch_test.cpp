// The watch of a name's owner that the window cast and the shell link follow the shell by, on a
// private session bus (the test runs under dbus-run-session): each change of the watched name
// told with the owners before and after, a connection's other names left out.

#include "platform/dbus/owner_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/dbus/session_bus.h"

namespace quorvane::dbus {
namespace {

using namespace std::chrono_literals;
using Change = std::pair<std::string, std::string>;  // the owner before, the owner after

constexpr const char* watchedName = "org.quorvane.Watched";
constexpr const char* otherName = "org.quorvane.Other";

Bus connect() {
  std::string error;
  Bus bus = openSessionBus(error);
  EXPECT_NE(bus, nullptr) << error;
  return bus;
}

std::string uniqueName(sd_bus* bus) {
  const char* name = nullptr;
  EXPECT_GE(sd_bus_get_unique_name(bus, &name), 0);
  return name != nullptr ? name : "";
}

// Dispatches what reaches `bus` until `changes` holds `count`, then what the bus sent before
// a round trip to it: a change beyond those expected is in `changes` by then too.
void collect(sd_bus* bus, const std::vector<Change>& changes, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (changes.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (sd_bus_process(bus, nullptr) > 0) continue;
    sd_bus_wait(bus, 100000);
  }
  BusError error;
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetId", &error.error, &reply, ""),
            0);
  const Message owned(reply);
  while (sd_bus_process(bus, nullptr) > 0) {
  }
}

TEST(OwnerWatch, TellsEachChangeOfTheWatchedNameAloneWithItsOwnersBeforeAndAfter) {
  const Bus watcher = connect();
  Bus owner = connect();
  ASSERT_TRUE(watcher && owner);
  std::vector<Change> changes;
  OwnerWatch watch;
  ASSERT_TRUE(
      watch.watch(watcher.get(), watchedName, [&](std::string_view before, std::string_view after) {
        changes.emplace_back(before, after);
      }));
  const std::string ownerName = uniqueName(owner.get());

  // The other name changes owner first each time: were it told, it would come first.
  ASSERT_GE(sd_bus_request_name(owner.get(), otherName, 0), 0);
  ASSERT_GE(sd_bus_request_name(owner.get(), watchedName, 0), 0);
  ASSERT_GE(sd_bus_release_name(owner.get(), otherName), 0);
  ASSERT_GE(sd_bus_release_name(owner.get(), watchedName), 0);
  collect(watcher.get(), changes, 2);
  EXPECT_EQ(changes, (std::vector<Change>{{"", ownerName}, {ownerName, ""}}));

  // An owner whose connection closes gives the name up without a call of its own.
  ASSERT_GE(sd_bus_request_name(owner.get(), otherName, 0), 0);
  ASSERT_GE(sd_bus_request_name(owner.get(), watchedName, 0), 0);
  owner.reset();
  collect(watcher.get(), changes, 4);
  EXPECT_EQ(changes, (std::vector<Change>{
                         {"", ownerName}, {ownerName, ""}, {"", ownerName}, {ownerName, ""}}));
}

}  // namespace
}  // namespace quorvane::dbus
