#pragma once

// The script that runs inside KWin and reports the active window to Quorvane
// (kwin/foreground.js, built into the program), and its loading and unloading through KWin's
// scripting interface.

#include <systemd/sd-bus.h>

#include <string>
#include <string_view>

namespace quorvane::kwin {

// The script's text, sending its reports to the bus name `service`.
std::string foregroundScript(std::string_view service);

// Loads the script under `pluginName` and runs it. KWin reads scripts from files only: the
// text goes to a file created afresh, readable by this user alone, in XDG_RUNTIME_DIR, and
// the file is removed once KWin has read it. False, with `error` set, when KWin did not run it.
bool loadForegroundScript(sd_bus* bus, std::string_view service, const std::string& pluginName,
                          std::string& error);

// Unloads the script `pluginName`; true when KWin had it loaded.
bool unloadScript(sd_bus* bus, const std::string& pluginName);

}  // namespace quorvane::kwin
