#pragma once

// The session bus as the Wayland backends reach it: connections and messages that free
// themselves, method calls with a time limit, numbers read whatever integer or floating type
// the sender chose, and who owns a name.
//
// The bus is reached through sd-bus: a small C API, present on every systemd desktop, that
// needs no event loop framework; the callers poll its descriptor themselves.

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::dbus {

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageReleaser {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotReleaser {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageReleaser>;
using Slot = std::unique_ptr<sd_bus_slot, SlotReleaser>;

// An sd_bus_error that frees itself.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }
  std::string_view name() const { return error.name != nullptr ? error.name : ""; }
  // "name: message", or the text of the negative errno `code` when the bus named no error.
  std::string describe(int code) const;
};

// A new connection to the session bus, or nullptr with `error` set.
Bus openSessionBus(std::string& error);

// Sends `call` and waits at most `timeout` for its reply; the reply, or nullptr with `error`
// set (its name tells a refusal from a failure).
Message callWithin(sd_bus* bus, sd_bus_message* call, std::chrono::milliseconds timeout,
                   BusError& error, int& code);

// A method call of `service`, to be filled with its arguments before callWithin; nullptr when
// it cannot be made.
Message methodCall(sd_bus* bus, const char* service, const char* path, const char* interface,
                   const char* member);

// The next argument as a number, when it is a double, a 32- or 64-bit integer, or a variant
// holding one; the message then stands after it. Senders choose the type themselves: a
// JavaScript number may come as a double or an integer.
std::optional<double> readNumber(sd_bus_message* message);

// The unique name that owns `name` on the bus now; empty when nobody does.
std::string nameOwner(sd_bus* bus, const char* name);

// Milliseconds from now until the connection's next deadline, for poll; -1 for none.
int pollTimeout(sd_bus* bus);

}  // namespace quorvane::dbus
