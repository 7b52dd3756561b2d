// The foreground script, built into the program, and its life inside KWin.

#include "platform/kwin/kwin_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/embed.h"
#include "platform/kwin/kwin_service.h"

QUORVANE_EMBED(quorvaneForegroundScript, QUORVANE_KWIN_SCRIPT_FILE);
extern "C" const char quorvaneForegroundScript[], quorvaneForegroundScriptEnd[];

namespace quorvane::kwin {
namespace {

using namespace std::chrono_literals;

constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";
constexpr std::string_view servicePlaceholder = "\"QUORVANE_SERVICE\"";
// Loading reads a small file; KWin answers at once unless it hangs.
constexpr auto scriptingTimeout = 5s;

// A file that exists from its creation until this object ends.
class ScriptFile {
 public:
  ScriptFile() = default;
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;
  ~ScriptFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }

  // mkstemps opens with O_CREAT | O_EXCL and mode 0600: nobody else made the file, nobody else
  // can read or change it, and no link planted in the folder is followed.
  bool write(std::string_view text, std::string& error) {
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDirectory == nullptr || *runtimeDirectory == '\0') {
      error = "XDG_RUNTIME_DIR is not set: no private place to hand KWin its script";
      return false;
    }
    std::string name = std::string(runtimeDirectory) + "/quorvane-foreground-XXXXXX.js";
    const int descriptor = mkstemps(name.data(), 3);
    if (descriptor < 0) {
      error = "cannot create the KWin script in " + std::string(runtimeDirectory) + ": " +
              std::strerror(errno);
      return false;
    }
    path_ = name;
    const bool written = writeAll(descriptor, text);
    const bool closed = close(descriptor) == 0;
    if (!written || !closed) {
      error = "cannot write the KWin script to " + path_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  const std::string& path() const { return path_; }

 private:
  static bool writeAll(int descriptor, std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(descriptor, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  std::string path_;
};

// KWin's number for the script, or -1 with `error` set.
int loadScriptFile(sd_bus* bus, const std::string& path, const std::string& pluginName,
                   std::string& error) {
  const dbus::Message call = kwinMethodCall(bus, scriptingPath, scriptingInterface, "loadScript");
  if (!call || sd_bus_message_append(call.get(), "ss", path.c_str(), pluginName.c_str()) < 0) {
    error = "cannot build the call that loads the KWin script";
    return -1;
  }
  dbus::BusError busError;
  int code = 0;
  const dbus::Message reply = dbus::callWithin(bus, call.get(), scriptingTimeout, busError, code);
  if (!reply) {
    error = "KWin did not load the script (" + busError.describe(code) + ")";
    return -1;
  }
  std::int32_t id = -1;
  if (sd_bus_message_read(reply.get(), "i", &id) < 0 || id < 0) {
    error = "KWin refused the script " + pluginName + ": a script of that name is loaded";
    return -1;
  }
  return id;
}

// Runs the script through its own object rather than Scripting.start(): KWin 5.27 reads the
// file after start() has answered, but answers a call of run() only once it has read it, so
// the file can go as soon as run() returns. Plasma 6 puts the object at /Scripting/Script<id>,
// KWin 5.27 at /<id>.
bool runScript(sd_bus* bus, int id, std::string& error) {
  dbus::BusError busError;
  int code = 0;
  for (const std::string& path :
       {std::string(scriptingPath) + "/Script" + std::to_string(id), "/" + std::to_string(id)}) {
    sd_bus_error_free(&busError.error);
    const dbus::Message call = kwinMethodCall(bus, path.c_str(), "org.kde.kwin.Script", "run");
    if (call && dbus::callWithin(bus, call.get(), scriptingTimeout, busError, code)) return true;
    if (busError.name() != SD_BUS_ERROR_UNKNOWN_OBJECT) break;
  }
  error = "KWin did not run the script (" + busError.describe(code) + ")";
  return false;
}

}  // namespace

std::string foregroundScript(std::string_view service) {
  std::string text(quorvaneForegroundScript, quorvaneForegroundScriptEnd);
  const std::size_t at = text.find(servicePlaceholder);
  // Unique and well-known bus names hold letters, digits, '.', '_', '-' and ':' only: nothing
  // that needs escaping in a JavaScript string.
  if (at != std::string::npos)
    text.replace(at, servicePlaceholder.size(), "\"" + std::string(service) + "\"");
  return text;
}

bool loadForegroundScript(sd_bus* bus, std::string_view service, const std::string& pluginName,
                          std::string& error) {
  ScriptFile file;
  if (!file.write(foregroundScript(service), error)) return false;
  const int id = loadScriptFile(bus, file.path(), pluginName, error);
  if (id < 0) return false;
  if (!runScript(bus, id, error)) {
    unloadScript(bus, pluginName);
    return false;
  }
  return true;
}

bool unloadScript(sd_bus* bus, const std::string& pluginName) {
  const dbus::Message call = kwinMethodCall(bus, scriptingPath, scriptingInterface, "unloadScript");
  if (!call || sd_bus_message_append(call.get(), "s", pluginName.c_str()) < 0) return false;
  dbus::BusError busError;
  int code = 0;
  const dbus::Message reply = dbus::callWithin(bus, call.get(), scriptingTimeout, busError, code);
  int unloaded = 0;
  return reply && sd_bus_message_read(reply.get(), "b", &unloaded) >= 0 && unloaded;
}

}  // namespace quorvane::kwin
