#pragma once

// A stand-in of a desktop's service on a test's private session bus: a connection that owns
// the service's name (KWin's unless told) and serves the objects put on it on a thread of its
// own, from construction until stop().

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kwin/kwin_service.h"

namespace quorvane::kwin {

class StandInBus {
 public:
  explicit StandInBus(const char* service = kwinService) {
    std::string error;
    bus_ = dbus::openSessionBus(error);
    EXPECT_TRUE(bus_) << error;
    EXPECT_GE(sd_bus_request_name(bus_.get(), service, 0), 0);
    server_ = std::thread([this] {
      while (!stop_) {
        std::lock_guard lock(mutex_);
        while (sd_bus_process(bus_.get(), nullptr) > 0) {
        }
        sd_bus_wait(bus_.get(), 20000);
      }
    });
  }
  StandInBus(const StandInBus&) = delete;
  StandInBus& operator=(const StandInBus&) = delete;
  ~StandInBus() { stop(); }

  // Answers the calls of `interface` at `path` through `vtable`, with `data` for its handlers.
  void serve(const char* path, const char* interface, const sd_bus_vtable* vtable, void* data) {
    std::lock_guard lock(mutex_);
    sd_bus_slot* slot = nullptr;
    EXPECT_GE(sd_bus_add_object_vtable(bus_.get(), &slot, path, interface, vtable, data), 0);
    slots_.emplace_back(slot);
  }

  // Calls `use` with the connection, as KWin would use its own, while the thread waits.
  template <class Use>
  void use(Use use) {
    std::lock_guard lock(mutex_);
    use(bus_.get());
  }

  // Stops serving; the handlers are not called any more.
  void stop() {
    stop_ = true;
    if (server_.joinable()) server_.join();
  }

 private:
  dbus::Bus bus_;
  std::vector<dbus::Slot> slots_;
  std::mutex mutex_;
  std::atomic<bool> stop_ = false;
  std::thread server_;
};

}  // namespace quorvane::kwin
