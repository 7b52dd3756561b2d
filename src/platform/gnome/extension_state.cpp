// What GNOME Shell says of Quorvane's extension, and the line that tells the user.

#include "platform/gnome/extension_state.h"

#include <chrono>
#include <cmath>

#include "platform/dbus/session_bus.h"

namespace quorvane::gnome {
namespace {

// Turns the shell's knowledge of one extension into a single line for the user. readExtensionInfo
// calls the shell, walks the dictionary it answers with into an ExtensionInfo, and then reads one
// property beside it. describeExtension takes that record, lets standing choose the wording by
// state, and has line join the pieces. When the question itself fails, describeUnknownExtension
// builds the line from the error text instead. Nothing is kept between calls.
constexpr const char* gnomeShell = "org.gnome.Shell";
constexpr const char* extensionsPath = "/org/gnome/Shell";
constexpr const char* extensionsInterface = "org.gnome.Shell.Extensions";
// The shell answers from its own main loop at once; one that takes longer is stuck.
constexpr std::chrono::milliseconds callTimeout{5000};

// What keeps the extension from running, and the clause after the fallback: what to do, or
// what the shell said.
struct Standing {
  // Continues the sentence right after the uuid, so it starts with a verb and has no full stop.
  std::string what;
  // Follows "; " at the end of the line; empty leaves out the clause and the semicolon.
  std::string then;
};

std::string enableCommand(std::string_view uuid) {
  return "`gnome-extensions enable " + std::string(uuid) + "`";
}

std::string joined(const std::vector<std::string>& versions) {
  std::string text;
  for (const std::string& version : versions) text += (text.empty() ? "" : ", ") + version;
  return text;
}

Standing notInstalled(std::string_view uuid) {
  return {"is not installed in this GNOME Shell",
          "to cover every window, install it (Quorvane's package does; a build's own copy "
          "goes in ~/.local/share/gnome-shell/extensions/), run " +
              enableCommand(uuid) + ", then log out and in again"};
}

// Installed and loaded, but not running: enabling it starts it at once, in this session.
Standing notEnabled(const ExtensionInfo& info, std::string_view uuid, const char* what) {
  // This switch is looked at first because it holds back even an enabled extension: both commands
  // are then needed, and `what` is not used.
  if (!info.userExtensionsEnabled)
    return {"is not running: GNOME Shell's extensions are turned off",
            "to cover every window, run " + enableCommand(uuid) +
                " and `gsettings set org.gnome.shell disable-user-extensions false`, then start "
                "Quorvane again"};
  return {what,
          "to cover every window, run " + enableCommand(uuid) + ", then start Quorvane again"};
}

Standing outOfDate(const ExtensionInfo& info, std::string_view shellVersion) {
  std::string declared;
  // Three cases: no list adds nothing, an empty list adds "(it declares none)", and 45 with 46
  // adds "(it declares 45, 46)".
  if (info.shellVersions)
    declared = info.shellVersions->empty() ? " (it declares none)"
                                           : " (it declares " + joined(*info.shellVersions) + ")";
  return {"is not made for GNOME Shell " + std::string(shellVersion) + declared,
          "to cover every window, update Quorvane"};
}

// The second clause carries the shell's own message here, as there is no command to suggest.
Standing failed(const ExtensionInfo& info) {
  return {"failed in GNOME Shell",
          info.error.empty() ? "GNOME Shell gave no reason" : "GNOME Shell says: " + info.error};
}

Standing starting(const char* what) {
  return {what, "to cover every window, start Quorvane again in a moment"};
}

Standing standing(const ExtensionInfo& info, std::string_view uuid, std::string_view shellVersion) {
  // Comes before the state is read, since an empty answer holds no state either and would
  // otherwise end as one the shell does not say.
  if (!info.installed) return notInstalled(uuid);
  // A missing state becomes 0, which is no enumerator, so it passes through the switch to the last
  // return.
  const double state = info.state.value_or(0);
  // The state may arrive as a double, so 3.0 is rounded to 3 and matches error. Without a default
  // label, a compiler can warn of an enumerator left out.
  switch (static_cast<ExtensionState>(std::lround(state))) {
    case ExtensionState::uninstalled:
      return notInstalled(uuid);
    case ExtensionState::initialized:
      return notEnabled(info, uuid, "is installed but not enabled");
    case ExtensionState::inactive:
    case ExtensionState::deactivating:
      return notEnabled(info, uuid, "is disabled");
    case ExtensionState::outOfDate:
      return outOfDate(info, shellVersion);
    case ExtensionState::error:
      return failed(info);
    case ExtensionState::downloading:
    case ExtensionState::activating:
      return starting("is still starting in GNOME Shell");
    case ExtensionState::active:
      return starting("is active but not on the session bus yet");
  }
  // A state of 42 gives "(42)" in the text, while an absent one has no number to show; neither
  // comes with advice.
  return {info.state
              ? "is in a state Quorvane does not know (" + std::to_string(std::lround(state)) + ")"
              : std::string("is in a state GNOME Shell does not say"),
          {}};
}

std::string line(std::string_view uuid, const Standing& standing) {
  std::string text = "Quorvane's GNOME Shell extension " + std::string(uuid) + " " + standing.what +
                     ", so Quorvane covers only the windows of X11 programs here";
  if (!standing.then.empty()) text += "; " + standing.then;
  return text;
}

// The entries' values as GNOME Shell packs them: numbers as doubles, lists as arrays of
// variants; a stand-in or a later shell may choose plainer types, read as well.
bool isNumber(std::string_view contents) {
  // The length is checked so that a longer signature such as "ai" is not taken for a number.
  return contents.size() == 1 &&
         std::string_view("diuxt").find(contents[0]) != std::string_view::npos;
}

bool readString(sd_bus_message* message, std::string& text) {
  const char* value = nullptr;
  // A result of 0 means that the container has no more values, which counts as a failure here. The
  // text belongs to the message, hence the copy.
  if (sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &value) <= 0) return false;
  text = value;
  return true;
}

// Inside the variant: av holding strings, or as.
bool readStrings(sd_bus_message* message, std::string_view contents,
                 std::vector<std::string>& strings) {
  const bool variants = contents == "av";
  if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, variants ? "v" : "s") <= 0)
    return false;
  for (;;) {
    if (variants) {
      // Returns 0 at the end of the array and a negative number for an error, including a variant
      // that holds something other than a string.
      const int entered = sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, "s");
      if (entered == 0) break;
      std::string text;
      if (entered < 0 || !readString(message, text) || sd_bus_message_exit_container(message) < 0)
        return false;
      strings.push_back(std::move(text));
    } else {
      std::string text;
      // Plain strings have no container to enter, so the end must be asked for; false limits the
      // question to this array.
      if (sd_bus_message_at_end(message, false) > 0) break;
      if (!readString(message, text)) return false;
      strings.push_back(std::move(text));
    }
  }
  return sd_bus_message_exit_container(message) >= 0;
}

// One value, a variant of signature `contents`; the keys Quorvane needs no more than skipped.
bool readValue(sd_bus_message* message, std::string_view key, std::string_view contents,
               ExtensionInfo& info) {
  // A state of some other type falls through to the skip below and stays unset, without failing
  // the whole answer.
  if (key == "state" && isNumber(contents))
    return (info.state = dbus::readNumber(message)).has_value();
  const bool text = key == "error" && contents == "s";
  const bool versions = key == "shell-version" && (contents == "av" || contents == "as");
  // The value must still be consumed, or leaving the dictionary entry in readInfo would fail.
  if (!text && !versions) return sd_bus_message_skip(message, "v") >= 0;
  const std::string signature(contents);
  if (sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, signature.c_str()) <= 0)
    return false;
  // emplace sets the list before it is filled, so an empty array stays distinct from a missing
  // entry, as outOfDate needs.
  const bool read = text ? readString(message, info.error)
                         : readStrings(message, contents, info.shellVersions.emplace());
  return read && sd_bus_message_exit_container(message) >= 0;
}

bool readInfo(sd_bus_message* reply, ExtensionInfo& info) {
  if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return false;
  int entered = 0;
  while ((entered = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    // One entry is enough; an empty dictionary is read successfully and leaves this false.
    info.installed = true;
    std::string key;
    char type = 0;
    const char* contents = nullptr;
    // Peeking gives the signature inside the variant without entering it, so readValue can choose
    // how to read it or skip it.
    if (!readString(reply, key) || sd_bus_message_peek_type(reply, &type, &contents) <= 0 ||
        !readValue(reply, key, contents, info) || sd_bus_message_exit_container(reply) < 0)
      return false;
  }
  // The loop also stops on a negative result, so only 0, the true end of the array, counts as
  // success.
  return entered == 0 && sd_bus_message_exit_container(reply) >= 0;
}

// Whether the shell runs the extensions its settings enable; yes when it does not say.
bool userExtensionsEnabled(sd_bus* bus) {
  dbus::BusError error;
  // An int rather than a bool, because sd-bus writes a D-Bus boolean into an int.
  int enabled = 1;
  if (sd_bus_get_property_trivial(bus, gnomeShell, extensionsPath, extensionsInterface,
                                  "UserExtensionsEnabled", &error.error, SD_BUS_TYPE_BOOLEAN,
                                  &enabled) < 0)
    return true;
  return enabled != 0;
}

}  // namespace

std::string describeExtension(const ExtensionInfo& info, std::string_view uuid,
                              std::string_view shellVersion) {
  return line(uuid, standing(info, uuid, shellVersion));
}

std::string describeUnknownExtension(std::string_view uuid, std::string_view why) {
  return line(
      uuid, {"is not running, and GNOME Shell does not say why (" + std::string(why) + ")",
             "to cover every window, run " + enableCommand(uuid) + ", then log out and in again"});
}

std::optional<ExtensionInfo> readExtensionInfo(sd_bus* bus, const char* uuid, std::string& error) {
  dbus::Message call =
      dbus::methodCall(bus, gnomeShell, extensionsPath, extensionsInterface, "GetExtensionInfo");
  if (!call || sd_bus_message_append(call.get(), "s", uuid) < 0) {
    error = "cannot write the call to GNOME Shell's extensions";
    return std::nullopt;
  }
  dbus::BusError failure;
  int code = 0;
  const dbus::Message reply = dbus::callWithin(bus, call.get(), callTimeout, failure, code);
  if (!reply) {
    error = failure.describe(code);
    return std::nullopt;
  }
  ExtensionInfo info;
  if (!readInfo(reply.get(), info)) {
    error = "GNOME Shell's answer about its extension is not a dictionary";
    return std::nullopt;
  }
  // A separate property, not part of the answer above; failing to read it does not discard what
  // was learned.
  info.userExtensionsEnabled = userExtensionsEnabled(bus);
  return info;
}

}  // namespace quorvane::gnome
