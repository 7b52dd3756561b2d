#pragma once

// What GNOME Shell says of Quorvane's extension when the extension does not answer on the bus,
// and the one line that tells the user so and what to do: the shell's own extension service
// (org.gnome.Shell.Extensions) knows whether it is installed, enabled, out of date or failed.

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::gnome {

// The shell's ExtensionState, the same numbers from GNOME 43 to 50 (45 renamed enabled and
// disabled to active and inactive, and added the two moves between them).
enum class ExtensionState {
  active = 1,
  inactive = 2,
  error = 3,
  outOfDate = 4,
  downloading = 5,
  initialized = 6,  // loaded but never enabled
  deactivating = 7,
  activating = 8,
  uninstalled = 99,
};

// GetExtensionInfo's answer, and whether the shell runs the extensions its settings enable.
struct ExtensionInfo {
  bool installed = false;       // the shell knows the extension: its answer was not empty
  std::optional<double> state;  // an ExtensionState, as the shell sends it
  std::string error;            // the shell's message, in the error state
  // The versions its metadata declares; GNOME 43 and 44 send no lists, nor this one.
  std::optional<std::vector<std::string>> shellVersions;
  bool userExtensionsEnabled = true;  // false: the shell's extensions are turned off
};

// The one line saying why extension `uuid` does not run in the GNOME Shell of `shellVersion`,
// that Quorvane covers the windows of X11 programs meanwhile, and what the user can do.
std::string describeExtension(const ExtensionInfo& info, std::string_view uuid,
                              std::string_view shellVersion);

// The line for a shell that would not say what became of extension `uuid`; `why` says what
// the bus answered.
std::string describeUnknownExtension(std::string_view uuid, std::string_view why);

// Asks the shell on `bus` of extension `uuid`; nothing, with one line in `error`, when the
// shell does not answer.
std::optional<ExtensionInfo> readExtensionInfo(sd_bus* bus, const char* uuid, std::string& error);

}  // namespace quorvane::gnome
