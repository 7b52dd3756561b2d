// The session bus, as the Wayland backends use it.

#include "platform/dbus/session_bus.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quorvane::dbus {
namespace {

// Reads a basic value of type T and widens it.
template <class T>
std::optional<double> readBasic(sd_bus_message* message, char type) {
  // sd-bus writes through this pointer as many bytes as `type` calls for, so T has to be the C
  // type of that D-Bus type; the pairs in numberTypes keep the two in step. As a double, a 64-bit
  // integer beyond 2^53 may be rounded.
  T value{};
  if (sd_bus_message_read_basic(message, type, &value) <= 0) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<double> readVariantNumber(sd_bus_message* message, const char* contents) {
  if (sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents) <= 0)
    return std::nullopt;
  // readNumber looks at the type afresh inside the variant, so a variant within a variant is
  // unwrapped as well. A variant that holds a string, say, gives nullopt.
  const std::optional<double> number = readNumber(message);
  if (sd_bus_message_exit_container(message) < 0) return std::nullopt;
  return number;
}

}  // namespace

std::string BusError::describe(int code) const {
  // An error can carry a name without a message. Where none is named, `code` may have either sign,
  // since strerror wants the positive errno.
  if (sd_bus_error_is_set(&error))
    return std::string(error.name) + ": " + (error.message != nullptr ? error.message : "");
  return std::strerror(code < 0 ? -code : code);
}

Bus openSessionBus(std::string& error) {
  sd_bus* bus = nullptr;
  const int code = sd_bus_open_user(&bus);
  if (code < 0) {
    error = std::string("cannot connect to the session bus: ") + std::strerror(-code);
    return nullptr;
  }
  return Bus(bus);
}

Message callWithin(sd_bus* bus, sd_bus_message* call, std::chrono::milliseconds timeout,
                   BusError& error, int& code) {
  sd_bus_message* reply = nullptr;
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(timeout);
  // sd_bus_call takes microseconds, so 2000 ms goes in as 2000000; a timeout of 0 asks for the
  // library's default limit, not for no wait.
  code = sd_bus_call(bus, call, static_cast<std::uint64_t>(microseconds.count()), &error.error,
                     &reply);
  if (code < 0) return nullptr;
  return Message(reply);
}

Message methodCall(sd_bus* bus, const char* service, const char* path, const char* interface,
                   const char* member) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, service, path, interface, member) < 0)
    return nullptr;
  return Message(call);
}

// The types a number reaches Quorvane in: a JavaScript number as Qt's engine hands it on
// (a double, or an integer when it is whole), and the sizes in KWin's replies.
struct NumberType {
  char type;
  std::optional<double> (*read)(sd_bus_message*, char);
};
constexpr NumberType numberTypes[] = {
    {SD_BUS_TYPE_DOUBLE, readBasic<double>},        {SD_BUS_TYPE_INT32, readBasic<std::int32_t>},
    {SD_BUS_TYPE_UINT32, readBasic<std::uint32_t>}, {SD_BUS_TYPE_INT64, readBasic<std::int64_t>},
    {SD_BUS_TYPE_UINT64, readBasic<std::uint64_t>},
};

std::optional<double> readNumber(sd_bus_message* message) {
  char type = 0;
  const char* contents = nullptr;
  // Peeking consumes nothing, so an argument of a type not in the table is still there to be read;
  // at the end of the message the result is 0, and so nullopt.
  if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return std::nullopt;
  if (type == SD_BUS_TYPE_VARIANT) return readVariantNumber(message, contents);
  for (const NumberType& number : numberTypes)
    if (number.type == type) return number.read(message, type);
  return std::nullopt;
}

std::string nameOwner(sd_bus* bus, const char* name) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error.error, &reply, "s",
                         name) < 0)
    return {};
  // Frees the reply on each return below. `owner` points into that reply, and the returned string
  // copies it before the reply goes.
  const Message owned(reply);
  const char* owner = nullptr;
  if (sd_bus_message_read(reply, "s", &owner) < 0 || owner == nullptr) return {};
  return owner;
}

int pollTimeout(sd_bus* bus) {
  std::uint64_t deadline = 0;
  if (sd_bus_get_timeout(bus, &deadline) < 0 ||
      deadline == std::numeric_limits<std::uint64_t>::max())
    return -1;
  // sd-bus gives its deadline as an absolute time on the monotonic clock, in microseconds, so the
  // same clock is read here.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowMicroseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
                                        static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  // Without this, a deadline already past would wrap the unsigned subtraction below into a huge
  // wait.
  if (deadline <= nowMicroseconds) return 0;
  // Rounded up: 1500 microseconds left make 2 ms, where 1 ms would wake poll before the deadline.
  const std::uint64_t milliseconds = (deadline - nowMicroseconds + 999) / 1000;
  return static_cast<int>(std::min<std::uint64_t>(milliseconds, std::numeric_limits<int>::max()));
}

}  // namespace quorvane::dbus
