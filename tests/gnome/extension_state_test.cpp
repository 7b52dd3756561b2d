// What Quorvane says when its GNOME Shell extension is installed but does not answer: the line
// for each of the shell's extension states, and the shell's answer read from a stand-in of
// GNOME Shell's extension service on a private session bus (the test runs under
// dbus-run-session), start-up included.

#include "platform/gnome/extension_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gnome/gnome_start.h"
#include "support/kwin_stand_in.h"

namespace quorvane::gnome {
namespace {

constexpr const char* uuid = "quorvane@quorvane.org";

// A known extension in the given state, with every other field at its default: the shell versions
// stay untold until a case fills them in. The state is a double because that is how the shell
// sends its numbers.
ExtensionInfo installed(double state) {
  ExtensionInfo info;
  info.installed = true;
  info.state = state;
  return info;
}

// Takes the info by value, so the change is made to a copy and a whole table entry can be written
// as one expression.
ExtensionInfo with(ExtensionInfo info, const std::function<void(ExtensionInfo&)>& change) {
  change(info);
  return info;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each case gives one answer of the shell, the parts its line must contain and the parts it must
// not, such as the remedy for another state.
TEST(ExtensionStateLine, SaysTheStateAndOnlyTheRemedyThatApplies) {
  const std::string enable = "`gnome-extensions enable quorvane@quorvane.org`";
  struct Case {
    const char* name;
    ExtensionInfo info;
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  // The numbers are the shell's extension states as it sends them. Cases that share a number
  // differ in one other field: 6 alone reads "not enabled", but 6 with userExtensionsEnabled false
  // must name the setting that turns all extensions off.
  const Case cases[] = {
      {"unknown to the shell", ExtensionInfo{}, {"is not installed", enable, "log out and in"}, {}},
      {"uninstalled", installed(99), {"is not installed", enable, "log out and in"}, {}},
      // Loaded by the shell: enabling starts it at once, no new login needed.
      {"never enabled",
       installed(6),
       {"is installed but not enabled", enable, "start Quorvane again"},
       {"log out"}},
      {"disabled", installed(2), {"is disabled", enable, "start Quorvane again"}, {"log out"}},
      {"being disabled", installed(7), {"is disabled", enable}, {"log out"}},
      {"extensions turned off",
       with(installed(6), [](ExtensionInfo& i) { i.userExtensionsEnabled = false; }),
       {"extensions are turned off", enable,
        "`gsettings set org.gnome.shell disable-user-extensions false`"},
       {"log out"}},
      {"out of date",
       with(installed(4),
            [](ExtensionInfo& i) {
              // Joined with a comma and a space in the line: {"45", "46"} becomes "it declares 45,
              // 46".
              i.shellVersions = {"45", "46"};
            }),
       {"is not made for GNOME Shell 48.2 (it declares 45, 46)", "update Quorvane"},
       {"gnome-extensions", "log out"}},
      {"out of date, declaring nothing",
       with(installed(4), [](ExtensionInfo& i) { i.shellVersions.emplace(); }),
       {"GNOME Shell 48.2 (it declares none)"},
       {"enable"}},
      // GNOME 43 and 44 send no lists: Quorvane does not know what the extension declares.
      {"out of date, its versions untold", installed(4), {"GNOME Shell 48.2, so"}, {"declares"}},
      {"in error",
       with(installed(3), [](ExtensionInfo& i) { i.error = "TypeError: x is undefined"; }),
       {"failed in GNOME Shell", "GNOME Shell says: TypeError: x is undefined"},
       {"gnome-extensions"}},
      {"in error, unexplained", installed(3), {"GNOME Shell gave no reason"}, {"gnome-extensions"}},
      {"active, not yet on the bus",
       installed(1),
       {"is active but not on the session bus", "start Quorvane again"},
       {"gnome-extensions"}},
      {"activating", installed(8), {"is still starting", "start Quorvane again"}, {"enable"}},
      {"a state of a later shell",
       installed(42),
       {"a state Quorvane does not know (42)"},
       {"gnome-extensions"}},
      {"no state",
       with(installed(1), [](ExtensionInfo& i) { i.state.reset(); }),
       {"a state GNOME Shell does not say"},
       {"gnome-extensions"}},
  };
  for (const Case& c : cases) {
    const std::string line = describeExtension(c.info, uuid, "48.2");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the line begins with this text; a match further on gives npos and fails.
    EXPECT_EQ(line.rfind("Quorvane's GNOME Shell extension quorvane@quorvane.org ", 0), 0u)
        << c.name << ": " << line;
    EXPECT_TRUE(has(line, "so Quorvane covers only the windows of X11 programs here"))
        << c.name << ": " << line;
    // Holds for the error case too, where the shell's own message is part of the line.
    EXPECT_FALSE(has(line, "\n")) << c.name;
    for (const std::string& part : c.says) EXPECT_TRUE(has(line, part)) << c.name << ": " << line;
    for (const std::string& part : c.never) EXPECT_FALSE(has(line, part)) << c.name << ": " << line;
  }
}

// Without a state no single remedy can be chosen, so the line carries the bus error's name and
// advises both enabling the extension and logging in again.
TEST(ExtensionStateLine, ASilentShellGetsTheAdviceThatCoversEveryState) {
  const std::string line = describeUnknownExtension(uuid, "org.freedesktop.DBus.Error.Timeout");
  EXPECT_TRUE(has(line, "does not say why (org.freedesktop.DBus.Error.Timeout)")) << line;
  EXPECT_TRUE(has(line, "`gnome-extensions enable quorvane@quorvane.org`, then log out and in"))
      << line;
}

// Appends GetExtensionInfo's answer as GNOME Shell packs it: the metadata's own keys beside the
// shell's, numbers as doubles, lists as arrays of variants.
using Answer = std::function<int(sd_bus_message* reply)>;

// Every step runs only while r is not negative, so the first failure skips the rest and is what
// the caller gets. A null error leaves the key out altogether instead of sending an empty text.
int appendShellInfo(sd_bus_message* reply, double state, const char* error,
                    const std::vector<const char*>& versions) {
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
  r = r < 0 ? r
            : sd_bus_message_append(reply, "{sv}{sv}{sv}{sv}{sv}", "uuid", "s", uuid, "name", "s",
                                    "Quorvane", "type", "d", 2.0, "hasPrefs", "b", 0, "state", "d",
                                    state);
  if (r >= 0 && error != nullptr) r = sd_bus_message_append(reply, "{sv}", "error", "s", error);
  // A nested dictionary among the keys the reader passes over.
  r = r < 0 ? r : sd_bus_message_append(reply, "{sv}", "settings", "a{sv}", 1, "k", "i", 1);
  // The number of versions is known only at run time, while one append call takes a fixed list of
  // arguments. The entry is therefore opened piece by piece: the pair, its variant, then the array
  // that the loop fills with one variant per version.
  r = r < 0 ? r : sd_bus_message_open_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv");
  r = r < 0 ? r : sd_bus_message_append(reply, "s", "shell-version");
  r = r < 0 ? r : sd_bus_message_open_container(reply, SD_BUS_TYPE_VARIANT, "av");
  r = r < 0 ? r : sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "v");
  for (const char* version : versions)
    r = r < 0 ? r : sd_bus_message_append(reply, "v", "s", version);
  // Closes the four containers still open, innermost first: the version array, its variant, the
  // dictionary entry and the dictionary itself. A container opened or closed above must change
  // this count.
  for (int open = 0; open < 4 && r >= 0; ++open) r = sd_bus_message_close_container(reply);
  return r;
}

// The defaults describe a shell of version 48.2 with extensions turned on that answers properly; a
// test names only the field it changes.
struct ShellOptions {
  bool userExtensionsEnabled = true;
  const char* version = "48.2";
  // Chooses which of the two tables is served, and with it the signature GetExtensionInfo
  // declares.
  bool answersInDictionaries = true;
};

// GNOME Shell's service of its version and extensions, at /org/gnome/Shell; the extensions it
// knows answer as the test says, the others with an empty dictionary.
class StandInShell {
 public:
  // Both interfaces are served at one path with this object as their data. The handlers cast that
  // pointer back, so the object must stay where it is while it is served.
  explicit StandInShell(std::map<std::string, Answer> extensions, ShellOptions options = {})
      : extensions_(std::move(extensions)),
        userExtensionsEnabled_(options.userExtensionsEnabled),
        version_(options.version) {
    bus_.serve("/org/gnome/Shell", "org.gnome.Shell", shellTable, this);
    bus_.serve("/org/gnome/Shell", "org.gnome.Shell.Extensions",
               options.answersInDictionaries ? extensionsTable : strangeExtensionsTable, this);
  }

  // The handler adds to the list as calls come in, so the copy is made inside bus_.use and only
  // the copy leaves it.
  std::vector<std::string> asked() {
    std::vector<std::string> copy;
    bus_.use([&](sd_bus*) { copy = asked_; });
    return copy;
  }

 private:
  // Answers GetExtensionInfo in both tables. It notes the id before looking it up, so a question
  // about an unknown extension is recorded too. A negative return makes sd-bus answer the caller
  // with an error.
  static int info(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* self = static_cast<StandInShell*>(data);
    // The text belongs to the call message and is not to be freed here; asked_ keeps its own copy.
    const char* asked = nullptr;
    if (sd_bus_message_read(call, "s", &asked) < 0) return -1;
    self->asked_.emplace_back(asked);
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(call, &reply) < 0) return -1;
    const dbus::Message owned(reply);
    const auto known = self->extensions_.find(asked);
    const int r = known != self->extensions_.end() ? known->second(reply)
                                                   : sd_bus_message_append(reply, "a{sv}", 0);
    // With no bus named, sd-bus sends the reply over the connection it was made for; the null
    // cookie says that no answer to it is awaited.
    return r < 0 ? r : sd_bus_send(nullptr, reply, nullptr);
  }
  // sd-bus wraps the value of a property in its variant itself, so the getter appends the bare
  // value. This holds for the version below as well.
  static int userExtensions(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* data, sd_bus_error*) {
    return sd_bus_message_append(reply, "b",
                                 static_cast<StandInShell*>(data)->userExtensionsEnabled_);
  }
  static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                     void* data, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<StandInShell*>(data)->version_);
  }

  static constexpr sd_bus_vtable extensionsTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetExtensionInfo", "s", "a{sv}", info, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY("UserExtensionsEnabled", "b", userExtensions, 0, 0), SD_BUS_VTABLE_END};
  // A shell whose answer is no dictionary: sd-bus sends only replies of the declared signature.
  static constexpr sd_bus_vtable strangeExtensionsTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetExtensionInfo", "s", "s", info, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  static constexpr sd_bus_vtable shellTable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("ShellVersion", "s", version, 0, 0),
      SD_BUS_VTABLE_END};

  // By extension id, the function that fills in the reply when that extension is asked for.
  std::map<std::string, Answer> extensions_;
  bool userExtensionsEnabled_;
  const char* version_;
  // The ids asked for, in the order of the calls and with repeats kept, so a test that compares
  // the whole list also checks how often the shell was asked.
  std::vector<std::string> asked_;
  // Declared last, so it is built after the fields the handlers read and destroyed before them.
  kwin::StandInBus bus_{"org.gnome.Shell"};
};

// Opens a connection of its own for each reading. The check is an EXPECT because gtest's ASSERT
// can only be used in functions that return nothing; a failed connection therefore returns no
// info, with the reason in error.
std::optional<ExtensionInfo> readFromBus(std::string& error) {
  dbus::Bus bus = dbus::openSessionBus(error);
  EXPECT_TRUE(bus) << error;
  return bus ? readExtensionInfo(bus.get(), uuid, error) : std::nullopt;
}

TEST(ExtensionStateOnTheBus, ReadsTheShellsAnswerForTheExtensionAsked) {
  StandInShell shell({{uuid, [](sd_bus_message* reply) {
                         return appendShellInfo(reply, 4, nullptr, {"45", "46"});
                       }}});
  std::string error;
  const std::optional<ExtensionInfo> info = readFromBus(error);
  ASSERT_TRUE(info) << error;
  // Exactly one question, and for this id: a second call would make the list longer and fail here.
  EXPECT_EQ(shell.asked(), std::vector<std::string>{uuid});
  EXPECT_TRUE(info->installed);
  EXPECT_EQ(info->state, 4.0);
  EXPECT_EQ(info->shellVersions, (std::vector<std::string>{"45", "46"}));
  EXPECT_TRUE(info->userExtensionsEnabled);
}

TEST(ExtensionStateOnTheBus, ReadsTheErrorAStateSentAsAnIntegerAndExtensionsTurnedOff) {
  StandInShell shell({{uuid,
                       [](sd_bus_message* reply) {
                         // The same keys in other types than appendShellInfo uses: the state as an
                         // integer instead of a double, and the versions as a plain array of
                         // strings instead of an array of variants. The reader has to take both,
                         // so the integer 3 comes out as 3.0.
                         return sd_bus_message_append(reply, "a{sv}", 3, "state", "i", 3, "error",
                                                      "s", "no extension.js", "shell-version", "as",
                                                      1, "43");
                       }}},
                     {.userExtensionsEnabled = false});
  std::string error;
  const std::optional<ExtensionInfo> info = readFromBus(error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->state, 3.0);
  EXPECT_EQ(info->error, "no extension.js");
  EXPECT_EQ(info->shellVersions, std::vector<std::string>{"43"});
  EXPECT_FALSE(info->userExtensionsEnabled);
}

// An empty dictionary is still an answer: the result holds an info whose installed is false,
// unlike a failed call, which gives no info at all.
TEST(ExtensionStateOnTheBus, AnEmptyAnswerIsAnExtensionTheShellDoesNotKnow) {
  StandInShell shell({});
  std::string error;
  const std::optional<ExtensionInfo> info = readFromBus(error);
  ASSERT_TRUE(info) << error;
  EXPECT_FALSE(info->installed);
}

TEST(ExtensionStateOnTheBus, NoAnswerOrABadOneIsAnError) {
  std::string error;
  EXPECT_FALSE(readFromBus(error)) << "no shell on the bus";
  EXPECT_TRUE(has(error, "org.freedesktop.DBus.Error.ServiceUnknown")) << error;

  StandInShell shell(
      {{uuid, [](sd_bus_message* reply) { return sd_bus_message_append(reply, "s", "active"); }}},
      {.answersInDictionaries = false});
  // Emptied so that the text checked next can only come from the second reading.
  error.clear();
  EXPECT_FALSE(readFromBus(error)) << "an answer that is no dictionary";
  EXPECT_TRUE(has(error, "not a dictionary")) << error;
}

// Start-up against the stand-in, with no extension of Quorvane's on the bus: it asks of the
// extension made for the shell's version and falls back to X11 with the shell's state.
TEST(ExtensionStateAtStartUp, TheExtensionForTheShellsVersionIsTheOneDescribed) {
  struct Case {
    const char* version;
    const char* uuid;
  };
  for (const Case c :
       {Case{"48.2", "quorvane@quorvane.org"}, Case{"43.9", "quorvane-legacy@quorvane.org"}}) {
    const std::string asked = c.uuid;
    StandInShell shell(
        {{asked, [](sd_bus_message* reply) { return appendShellInfo(reply, 4, nullptr, {"40"}); }}},
        {.version = c.version});
    posix::Session session;
    std::string why;
    EXPECT_EQ(openSession(session, why), posix::Opening::fallBack) << why;
    EXPECT_EQ(shell.asked(), std::vector<std::string>{asked});
    EXPECT_TRUE(has(why, asked + " is not made for GNOME Shell " + c.version)) << why;
  }
}

}  // namespace
}  // namespace quorvane::gnome
