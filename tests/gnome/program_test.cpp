// Quorvane itself on a real GNOME Shell, headless: with its extension enabled it covers the
// triangle of the window in front, native or Xwayland, leaves the focus and the clicks to that
// window, hides while the overview shows, and lets the triangle go with the window; without
// its extension, or with one the shell does not run (disabled, or out of date), it says so and
// what to do, and covers X11 windows; when the shell goes it ends in one line.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "gnome_session.h"
#include "platform/dbus/session_bus.h"
#include "platform/gnome/extension_state.h"
#include "platform/gnome/shell_link.h"
#include "support/program_checks.h"
#include "support/test_window.h"

namespace quorvane::test {
namespace {

using e2e::Corners;
using gnome::GnomeSession;

class QuorvaneOnGnome : public testing::Test {
 protected:
  // Both forms of this build's extension, as the package installs them: the shell runs the one
  // made for its version.
  explicit QuorvaneOnGnome(std::vector<std::string> extensions =
                               {std::string(QUORVANE_GNOME_EXTENSIONS "/") + gnome::legacyExtension,
                                std::string(QUORVANE_GNOME_EXTENSIONS "/") +
                                    gnome::moduleExtension})
      : session{{.extensions = std::move(extensions)}} {}

  // An X11 program showing the triangle, through the shell's Xwayland, in front.
  Corners showTriangleInXwayland() {
    const std::string image = session.folder() + "/triangle.png";
    cv::imwrite(image, e2e::imageWith({triangle}, {420, 300}, paper));
    session.run({"display", "-title", "triangle", image});
    return session.waitForFocus("triangle", 20s) ? triangleShown(session) : Corners{};
  }

  pid_t startQuorvane() { return session.run({QUORVANE_PROGRAM}, errors); }

  // Quorvane's one line, once it has said it; none if it says nothing within 20 s.
  std::string lineSaid() {
    for (int i = 0; i < 200 && quorvaneLines(errors).empty(); ++i)
      std::this_thread::sleep_for(100ms);
    const std::vector<std::string> lines = quorvaneLines(errors);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines[0];
  }

  std::string shellVersion() {
    char* version = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_get_property_string(session.bus(), "org.gnome.Shell", "/org/gnome/Shell",
                               "org.gnome.Shell", "ShellVersion", &error, &version);
    sd_bus_error_free(&error);
    std::string text = version != nullptr ? version : "";
    free(version);
    return text;
  }

  GnomeSession session;
  std::string errors = session.folder() + "/quorvane.txt";
};

class QuorvaneOnGnomeWithoutItsExtension : public QuorvaneOnGnome {
 protected:
  QuorvaneOnGnomeWithoutItsExtension() : QuorvaneOnGnome({}) {}
};

std::filesystem::path outOfDateCopies() {
  return std::filesystem::temp_directory_path() / ("quorvane-outdated-" + std::to_string(getpid()));
}

// This build's extension in both its forms, their metadata declaring a GNOME Shell long gone
// alone: whichever form the shell would run is out of date.
std::vector<std::string> outOfDateExtensions() {
  namespace fs = std::filesystem;
  const fs::path built = QUORVANE_GNOME_EXTENSIONS;
  fs::remove_all(outOfDateCopies());
  fs::create_directories(outOfDateCopies());
  std::vector<std::string> folders;
  for (const char* uuid : {gnome::legacyExtension, gnome::moduleExtension}) {
    const fs::path folder = outOfDateCopies() / uuid;
    fs::copy(built / uuid, folder, fs::copy_options::recursive);
    std::stringstream metadata;
    metadata << std::ifstream(folder / "metadata.json").rdbuf();
    std::string text = metadata.str();
    const std::size_t versions = text.find("\"shell-version\"");
    const std::size_t end = text.find(']', versions);
    if (versions == std::string::npos || end == std::string::npos)
      throw std::runtime_error("no shell-version in " + (folder / "metadata.json").string());
    text.replace(versions, end + 1 - versions, "\"shell-version\": [\"40\"]");
    std::ofstream(folder / "metadata.json", std::ios::trunc) << text;
    folders.push_back(folder.string());
  }
  return folders;
}

class QuorvaneOnGnomeWithAnOutOfDateExtension : public QuorvaneOnGnome {
 protected:
  QuorvaneOnGnomeWithAnOutOfDateExtension() : QuorvaneOnGnome(outOfDateExtensions()) {}
  // The shell runs copies of its own.
  ~QuorvaneOnGnomeWithAnOutOfDateExtension() override {
    std::filesystem::remove_all(outOfDateCopies());
  }
};

// The calls that change the overlay or tell where windows are, from a program that is not
// Quorvane: the test itself.
TEST_F(QuorvaneOnGnome, TheExtensionRefusesEveryOtherProgram) {
  const int pixels = memfd_create("pixels", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(pixels, 4), 0);
  struct Call {
    const char* method;
    const char* signature;
  };
  for (const Call call :
       {Call{"Attach", ""}, Call{"Foreground", ""}, Call{"Present", "(ii)(iiii)h"}}) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    EXPECT_LT(sd_bus_call_method(session.bus(), "org.quorvane.Shell", "/org/quorvane/Shell",
                                 "org.quorvane.Shell", call.method, &error, &reply, call.signature,
                                 1, 1, 0, 0, 1, 1, pixels),
              0)
        << call.method;
    EXPECT_STREQ(error.name, SD_BUS_ERROR_ACCESS_DENIED) << call.method;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }
  close(pixels);
}

// A native Wayland window of the test's own, which records the focus and the clicks it gets.
TEST_F(QuorvaneOnGnome, CoversTheTriangleOfANativeWindowAndLeavesItTheFocusAndTheClicks) {
  const std::string socket =
      session.variable("XDG_RUNTIME_DIR") + "/" + session.variable("WAYLAND_DISPLAY");
  kwin::TestWindow window(socket, paper, e2e::imageWith({triangle}, {420, 300}, paper));
  ASSERT_TRUE(session.waitForFocus("quorvane test window", 20s));
  ASSERT_TRUE(window.waitUntil([&] { return window.hasKeyboardFocus(); }, 5s))
      << "the shell told the window nothing of the keyboard";
  const Corners onScreen = triangleShown(session);
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  const pid_t quorvane = startQuorvane();
  ASSERT_TRUE(coveredAlone(session, onScreen)) << "no picture on the triangle, or ink elsewhere";
  EXPECT_EQ(window.keyboardFocusLosses(), 0) << "the overlay took the focus";
  EXPECT_EQ(session.focusedWindowTitle(), "quorvane test window");

  const pid_t second = session.run({QUORVANE_PROGRAM}, session.folder() + "/second.txt");
  EXPECT_EQ(exitWithin(second, 10s), 1) << "a second Quorvane drew over the first";
  EXPECT_EQ(quorvaneLines(session.folder() + "/second.txt"),
            std::vector<std::string>{"quorvane: another Quorvane already covers this desktop"});

  const cv::Point centre = (onScreen[0] + onScreen[1] + onScreen[2]) / 3;
  session.click(centre);
  EXPECT_TRUE(window.waitUntil([&] { return !window.presses().empty(); }, 10s))
      << "the click on the picture never reached the window beneath";

  session.showOverview();
  EXPECT_TRUE(session.waitForScreen(noPicture, 10s)) << "the picture stayed over the overview";
  session.hideOverview();
  EXPECT_TRUE(coveredAlone(session, onScreen))
      << "the picture did not come back after the overview";
  expectCleanEnd(quorvane, errors);
}

TEST_F(QuorvaneOnGnome, FollowsAnXwaylandWindowAndLetsItGoWhenAnotherComesToTheFront) {
  const Corners before = showTriangleInXwayland();
  ASSERT_EQ(before.size(), 3u) << "the window with the triangle did not show";
  const pid_t quorvane = startQuorvane();
  ASSERT_TRUE(coveredAlone(session, before)) << "no picture on the triangle, or ink elsewhere";

  // Far enough for the triangle at its new place not to be taken for the picture left behind.
  session.moveWindow("triangle", {330, 260});
  std::optional<Corners> after;
  ASSERT_TRUE(session.waitForScreen(
      [&](const cv::Mat& shot) {
        return (after = triangleOnScreen(shot)) && cv::norm((*after)[0] - before[0]) > 100;
      },
      20s))
      << "the window did not move";
  EXPECT_TRUE(coveredAlone(session, *after)) << "the picture did not follow its window";

  session.run({"xmessage", "-geometry", "+20+500", "in front now"});
  ASSERT_TRUE(session.waitForFocus("xmessage", 20s));
  EXPECT_TRUE(session.waitForScreen(noPicture, 20s)) << "the picture stayed with the window left";
  expectCleanEnd(quorvane, errors);
}

TEST_F(QuorvaneOnGnome, EndsInOneLineWhenTheShellGoes) {
  const Corners onScreen = showTriangleInXwayland();
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  const pid_t quorvane = startQuorvane();
  ASSERT_TRUE(coveredAlone(session, onScreen));
  session.killDesktop();
  EXPECT_EQ(exitWithin(quorvane, 10s), 1);
  const std::vector<std::string> lines = quorvaneLines(errors);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GNOME Shell is gone"), std::string::npos) << lines[0];
}

TEST_F(QuorvaneOnGnomeWithoutItsExtension, SaysHowToEnableItAndCoversX11Windows) {
  const Corners onScreen = showTriangleInXwayland();
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  const pid_t quorvane = startQuorvane();
  EXPECT_TRUE(coveredAlone(session, onScreen)) << "the X11 window was not covered through Xwayland";
  const std::vector<std::string> lines = quorvaneLines(errors);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("is not installed in this GNOME Shell"), std::string::npos) << lines[0];
  EXPECT_NE(
      lines[0].find(std::string("gnome-extensions enable ") + gnome::extensionFor(shellVersion())),
      std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("log out and in"), std::string::npos) << lines[0];
  expectCleanEnd(quorvane);
}

TEST_F(QuorvaneOnGnomeWithAnOutOfDateExtension, SaysItIsNotMadeForThisShellAndCoversX11Windows) {
  const Corners onScreen = showTriangleInXwayland();
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  const pid_t quorvane = startQuorvane();
  EXPECT_TRUE(coveredAlone(session, onScreen)) << "the X11 window was not covered through Xwayland";
  const std::string version = shellVersion();
  ASSERT_FALSE(version.empty());
  // GNOME 45 and later tell the versions the extension declares.
  const std::string declared = std::stoi(version) >= 45 ? " (it declares 40)" : "";
  const std::string line = lineSaid();
  EXPECT_NE(line.find(std::string(gnome::extensionFor(version)) + " is not made for GNOME Shell " +
                      version + declared + ", so"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("update Quorvane"), std::string::npos) << line;
  EXPECT_EQ(line.find("gnome-extensions enable"), std::string::npos)
      << "enabling an extension the shell will not run changes nothing: " << line;
  expectCleanEnd(quorvane);
}

// The state the shell tells, as Quorvane reads it; 0 when it does not say.
double extensionState(sd_bus* bus, const char* uuid) {
  std::string error;
  const std::optional<gnome::ExtensionInfo> info = gnome::readExtensionInfo(bus, uuid, error);
  return info ? info->state.value_or(0) : 0;
}

bool extensionServes(sd_bus* bus, const char* uuid) {
  return extensionState(bus, uuid) == static_cast<double>(gnome::ExtensionState::active) &&
         !dbus::nameOwner(bus, gnome::shellService).empty();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; !condition(); waited += 100ms) {
    if (waited >= limit) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The words between the line's backquotes, the command it gives.
std::vector<std::string> commandIn(const std::string& line) {
  const std::size_t start = line.find('`');
  const std::size_t end = line.find('`', start + 1);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::istringstream words(line.substr(start + 1, end - start - 1));
  std::vector<std::string> command;
  for (std::string word; words >> word;) command.push_back(word);
  return command;
}

// The extension turned off while the shell runs: Quorvane says so, and the command it gives
// brings the native window's cover back once Quorvane starts again, with no new login.
TEST_F(QuorvaneOnGnome, SaysItsExtensionIsDisabledAndTheCommandItGivesEnablesIt) {
  const std::string socket =
      session.variable("XDG_RUNTIME_DIR") + "/" + session.variable("WAYLAND_DISPLAY");
  kwin::TestWindow window(socket, paper, e2e::imageWith({triangle}, {420, 300}, paper));
  ASSERT_TRUE(session.waitForFocus("quorvane test window", 20s));
  const Corners onScreen = triangleShown(session);
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  const char* uuid = gnome::extensionFor(shellVersion());
  dbus::BusError error;
  sd_bus_message* reply = nullptr;
  const int code = sd_bus_call_method(session.bus(), "org.gnome.Shell", "/org/gnome/Shell",
                                      "org.gnome.Shell.Extensions", "DisableExtension",
                                      &error.error, &reply, "s", uuid);
  sd_bus_message_unref(reply);
  ASSERT_GE(code, 0) << error.describe(code);
  ASSERT_TRUE(
      waitFor([&] { return dbus::nameOwner(session.bus(), gnome::shellService).empty(); }, 10s))
      << "the extension stayed on the bus";

  const pid_t first = startQuorvane();
  const std::string line = lineSaid();
  EXPECT_NE(line.find(std::string(uuid) + " is disabled"), std::string::npos) << line;
  EXPECT_NE(line.find("start Quorvane again"), std::string::npos) << line;
  EXPECT_EQ(line.find("log out"), std::string::npos) << "no new login is needed: " << line;
  const std::vector<std::string> command = commandIn(line);
  ASSERT_EQ(command, (std::vector<std::string>{"gnome-extensions", "enable", uuid})) << line;
  EXPECT_EQ(exitWithin(session.run(command), 20s), 0) << "the command Quorvane gave failed";
  expectCleanEnd(first);
  ASSERT_TRUE(waitFor([&] { return extensionServes(session.bus(), uuid); }, 10s))
      << "the extension did not come back";

  const std::string again = session.folder() + "/again.txt";
  const pid_t second = session.run({QUORVANE_PROGRAM}, again);
  EXPECT_TRUE(coveredAlone(session, onScreen)) << "the native window stayed uncovered";
  expectCleanEnd(second, again);
}

}  // namespace
}  // namespace quorvane::test
