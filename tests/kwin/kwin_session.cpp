/*
 * Runs a private KWin session for a test and gives the test screenshots, clicks, client programs
 * and changes of outputs on it. The constructor's steps build on each other: the script's
 * environment holds the bus address, the bus connection serves the readiness check, and the
 * Wayland connections for outputs and fake input open only after that check. Screenshots travel
 * over the bus and a pipe, clicks over one Wayland connection kept for the session, and each
 * change of outputs over a short connection of its own. A start that throws and the destructor end
 * in the same teardown.
 */
#include "kwin_session.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "fake-input-client-protocol.h"
#include "output_settings.h"
#include "platform/dbus/session_bus.h"
#include "support/session_processes.h"

namespace quorvane::kwin {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using test::fail;
using test::lastLines;
using test::launch;
using test::pollUntil;

// The test's environment may name another desktop: a program of the session sees only its
// own, with `additions` over the rest.
std::vector<std::string> sessionEnvironment(const std::vector<std::string>& additions) {
  // libwayland prefers a descriptor inherited through WAYLAND_SOCKET to any display name, so that
  // variable has to go as well as WAYLAND_DISPLAY.
  return test::environmentWithout(
      {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}, additions);
}

// Blocks until every writing end of the pipe is closed, which read reports as 0. An error other
// than an interruption also ends it, with the bytes got so far, so the caller has to check the
// size.
std::vector<std::uint8_t> readAll(int fd) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.insert(bytes.end(), block, block + got);
  }
}

// The numbers of a screenshot's description (a{sv}); other values are passed over.
std::map<std::string, std::int64_t> readNumbers(sd_bus_message* reply) {
  std::map<std::string, std::int64_t> numbers;
  // An empty map comes back when the reply does not start with such an array; toBgr then fails on
  // the first key it misses.
  if (sd_bus_message_enter_container(reply, 'a', "{sv}") <= 0) return numbers;
  while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    sd_bus_message_read(reply, "s", &key);
    // For a variant the type is 'v' and `contents` is the signature of the value inside, such as
    // "u".
    sd_bus_message_peek_type(reply, &type, &contents);
    const std::string_view kind = contents != nullptr ? contents : "";
    if (kind == "u" || kind == "i") {
      std::uint32_t value = 0;  // both are 32 bits wide
      sd_bus_message_read(reply, "v", contents, &value);
      // A signed value is read through the unsigned variable and turned back before it is widened:
      // -1 arrives as 4294967295 and becomes -1 again, not a large positive number.
      numbers[key] =
          kind == "u" ? std::int64_t{value} : std::int64_t{static_cast<std::int32_t>(value)};
    } else {
      // sd-bus leaves a container only when it is read to its end, so a value of another type,
      // such as a string, must be skipped before the exit below.
      sd_bus_message_skip(reply, "v");
    }
    sd_bus_message_exit_container(reply);
  }
  sd_bus_message_exit_container(reply);
  return numbers;
}

// QImage's formats that a workspace screenshot comes in: 32 bits a pixel, with the bytes in
// memory either blue-green-red-alpha or red-green-blue-alpha.
enum QImageFormat {
  // The screenshot's description carries its format as a plain number, so these values must stay
  // equal to those of QImage::Format.
  rgb32 = 4,
  argb32 = 5,
  argb32Premultiplied = 6,
  rgbx8888 = 16,
  rgba8888 = 17,
  rgba8888Premultiplied = 18
};

// The result owns its pixels, as cvtColor writes into a new matrix, so `bytes` may go once this
// returns.
cv::Mat toBgr(const std::vector<std::uint8_t>& bytes,
              const std::map<std::string, std::int64_t>& about) {
  const auto number = [&](const char* key) {
    const auto found = about.find(key);
    if (found == about.end()) fail(std::string("the screenshot's description lacks ") + key);
    return found->second;
  };
  const int width = static_cast<int>(number("width"));
  const int height = static_cast<int>(number("height"));
  const auto stride = static_cast<std::size_t>(number("stride"));
  const auto format = number("format");
  // Catches a transfer that ended early before OpenCV reads past the buffer. A screen of 800 by
  // 600 with a stride of 3200 needs 1,920,000 bytes.
  if (bytes.size() < stride * static_cast<std::size_t>(height))
    fail("the screenshot has " + std::to_string(bytes.size()) + " bytes, too few for its size");
  // Wraps the bytes without copying them. The stride is passed on because rows may be longer than
  // four bytes a pixel; the const_cast only meets the constructor's signature, as the pixels are
  // just read.
  const cv::Mat pixels(height, width, CV_8UC4, const_cast<std::uint8_t*>(bytes.data()), stride);
  cv::Mat bgr;
  // The conversion drops the fourth byte and does not undo a premultiplied alpha, so the colours
  // stay as KWin sent them.
  if (format == rgb32 || format == argb32 || format == argb32Premultiplied) {
    cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
  } else if (format == rgbx8888 || format == rgba8888 || format == rgba8888Premultiplied) {
    cv::cvtColor(pixels, bgr, cv::COLOR_RGBA2BGR);
  } else {
    fail("the screenshot comes in QImage format " + std::to_string(format) + ", not read here");
  }
  return bgr;
}

}  // namespace

// The input is a proxy on this display's connection and has to be destroyed before the display is
// disconnected.
struct KwinSession::FakeInput {
  wl_display* display = nullptr;
  org_kde_kwin_fake_input* input = nullptr;
};

KwinSession::KwinSession(Options options)
    : TestSession(options.screen, 20ms), script_("/tmp/quorvane-kwin-test-XXXXXX") {
  // The destructor does not run for an object whose constructor threw, so a KWin already started
  // would outlive the test without the teardown in the handler.
  try {
    allowCapturing(options);
    startScript(options);
    readEnvironment();
    connectBus();
    waitUntilReady();
    if (!options.primaryOutput.empty()) choosePrimaryOutput(options.primaryOutput);
    if (options.restrictedInterfaces) connectFakeInput();
  } catch (...) {
    tearDown();
    throw;
  }
}

KwinSession::~KwinSession() {
  tearDown();
}

// Goes from the clients to the server: the fake input, the programs and the bus connection end
// while KWin can still answer, and the script that runs KWin comes last.
void KwinSession::tearDown() {
  if (fakeInput_ != nullptr) {
    if (fakeInput_->input != nullptr) org_kde_kwin_fake_input_destroy(fakeInput_->input);
    wl_display_disconnect(fakeInput_->display);
    delete fakeInput_;
    fakeInput_ = nullptr;
  }
  for (pid_t program : programs_) test::endProcess(program);
  programs_.clear();
  if (busConnection_ != nullptr) sd_bus_flush_close_unref(busConnection_);
  busConnection_ = nullptr;
  // The script stops KWin and its bus as it ends; should KWin not stop, the script's process
  // group, KWin's among it, ends by force.
  script_.stop();
}

// KWin reads the desktop entries as it starts.
void KwinSession::allowCapturing(const Options& options) {
  // With no programs listed, startScript turns KWin's check off instead. Both functions test the
  // same condition and have to change together.
  if (options.capturingPrograms.empty()) return;
  std::vector<std::string> programs = options.capturingPrograms;
  // screenshot() calls KWin from the test's own process, so its executable needs an entry too.
  programs.push_back(fs::read_symlink("/proc/self/exe"));
  const std::string entries = script_.folder() + "/data/applications";
  fs::create_directories(entries);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    // The index keeps the file names apart: two listed programs give capturing-0 and capturing-1,
    // and the test gets capturing-2. The temporary stream closes at the end of the statement, so
    // each entry is on disk before KWin starts.
    std::ofstream(entries + "/capturing-" + std::to_string(i) + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=Capturing " << i << "\nExec=" << programs[i]
        << "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
  }
}

// The default options give the arguments "800x600 --output-count 1 --scale 1".
void KwinSession::startScript(const Options& options) {
  // KWin inherits the script's environment.
  std::vector<std::string> kwinVariables;
  // The screenshot interface is otherwise only for programs whose desktop entry names it.
  if (options.capturingPrograms.empty())
    kwinVariables.emplace_back("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1");
  // The constructor calls connectFakeInput under the same option, since the interface bound there
  // is a restricted one.
  if (options.restrictedInterfaces)
    kwinVariables.emplace_back("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1");
  // The script gives up on a KWin that does not serve within a minute, and says why.
  script_.start(
      {.script = QUORVANE_KWIN_COMPOSITOR_SCRIPT,
       .arguments = {std::to_string(screen().width) + "x" + std::to_string(screen().height),
                     "--output-count", std::to_string(options.outputs), "--scale",
                     std::to_string(options.scale)},
       .environment = sessionEnvironment(kwinVariables),
       .pidVariable = "QUORVANE_KWIN_PID",
       .ended = {"The KWin session did not start:\n", "session.log", 25},
       .late = {"KWin did not start within 90 s:\n", "logs/kwin.log", 15}});
}

// The values are kept as the script reports them, to be used for the test's own connections and
// handed to programs by clientEnvironment.
void KwinSession::readEnvironment() {
  runtimeFolder_ = script_.variable("XDG_RUNTIME_DIR");
  socketName_ = script_.variable("WAYLAND_DISPLAY");
  busAddress_ = script_.variable("DBUS_SESSION_BUS_ADDRESS");
  xDisplay_ = script_.variable("DISPLAY");
  if (runtimeFolder_.empty() || socketName_.empty() || busAddress_.empty() ||
      script_.compositorPid() <= 0)
    fail("the KWin session's environment lacks a variable: " + script_.folder() + "/environment");
}

// The address is set by hand because sd-bus would otherwise follow the test's environment to
// another bus. Marking the connection as a bus client makes sd_bus_start send the Hello call,
// without which a message bus accepts no other calls.
void KwinSession::connectBus() {
  if (sd_bus_new(&busConnection_) < 0 ||
      sd_bus_set_address(busConnection_, busAddress_.c_str()) < 0 ||
      sd_bus_set_bus_client(busConnection_, 1) < 0 || sd_bus_start(busConnection_) < 0)
    fail("cannot connect to KWin's session bus at " + busAddress_);
}

// KWin owns its name on the bus before its screenshot interface, an effect, is loaded.
bool KwinSession::screenshotsServed() {
  // The version itself is not used: that the property can be read shows that the interface is
  // there.
  dbus::BusError error;
  std::uint32_t version = 0;
  return sd_bus_get_property_trivial(busConnection_, "org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                     "org.kde.KWin.ScreenShot2", "Version", &error.error, 'u',
                                     &version) >= 0;
}

void KwinSession::waitUntilReady() {
  bool ended = false;
  // Also returns true when the script has ended, so that polling stops at once instead of running
  // out its minute; `ended` tells the two cases apart afterwards.
  const auto ready = [&] {
    ended = script_.hasEnded();
    if (ended || !fs::exists(socketPath()) || !screenshotsServed()) return ended;
    // A socket file can exist before anything accepts on it, so only a connection that succeeds
    // counts, and it is closed again at once.
    wl_display* display = connect();
    if (display != nullptr) wl_display_disconnect(display);
    return display != nullptr;
  };
  const bool done = pollUntil(ready, 60s);
  // Has to come before the check of `done`, which is true for an ended script as well.
  if (ended) fail("KWin ended while starting:\n" + lastLines(kwinLog(), 15));
  if (!done)
    fail("KWin did not start and serve screenshots within a minute:\n" + lastLines(kwinLog(), 15));
  startTime_ =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - script_.startedAt());
}

wl_display* KwinSession::connect() {
  // By path: a name alone would be looked for in the test's own runtime folder.
  return wl_display_connect(socketPath().c_str());
}

// WAYLAND_DISPLAY is a bare name that a client looks up in XDG_RUNTIME_DIR, so the two must be
// passed together.
std::vector<std::string> KwinSession::clientEnvironment() const {
  return {"WAYLAND_DISPLAY=" + socketName_, "XDG_RUNTIME_DIR=" + runtimeFolder_,
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "DISPLAY=" + xDisplay_};
}

// sessionEnvironment does not remove the test's XDG_RUNTIME_DIR, so the session's value has to win
// over it. The process id is kept for tearDown.
pid_t KwinSession::run(const std::vector<std::string>& argv, const std::string& outputFile) {
  const pid_t pid = launch({argv, sessionEnvironment(clientEnvironment()), outputFile});
  programs_.push_back(pid);
  return pid;
}

cv::Mat KwinSession::screenshot() {
  // Close-on-exec keeps a program launched meanwhile from inheriting the writing end, which would
  // leave the reader waiting for an end that never comes.
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) fail("pipe failed");
  // KWin writes the pixels while or after it answers: read them meanwhile, until it closes
  // its end.
  std::vector<std::uint8_t> bytes;
  std::thread reader([&] { bytes = readAll(pipe[0]); });
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  dbus::BusError error;
  int result = sd_bus_message_new_method_call(busConnection_, &call, "org.kde.KWin",
                                              "/org/kde/KWin/ScreenShot2",
                                              "org.kde.KWin.ScreenShot2", "CaptureWorkspace");
  // An empty dictionary of options: the 0 is its number of entries.
  if (result >= 0) result = sd_bus_message_append(call, "a{sv}", 0);
  if (result >= 0) result = sd_bus_message_append(call, "h", pipe[1]);  // sends a copy
  ::close(pipe[1]);
  // The limit is in microseconds, so KWin has 20 seconds to answer.
  if (result >= 0) result = sd_bus_call(busConnection_, call, 20'000'000, &error.error, &reply);
  sd_bus_message_unref(call);  // closes the copy, so that only KWin holds a writing end
  std::map<std::string, std::int64_t> about;
  if (result >= 0) about = readNumbers(reply);
  sd_bus_message_unref(reply);
  // Must follow both closings of the writing end, or the reader never sees the end of the data.
  // `bytes` may be touched only after this.
  reader.join();
  ::close(pipe[0]);
  // Reported this late on purpose of order: an exception thrown while the reader is still joinable
  // would end the whole test program through std::terminate.
  if (result < 0) fail("the workspace screenshot failed: " + error.describe(result));
  return toBgr(bytes, about);
}

namespace {

// `data` is the address of FakeInput::input, which stays null when no suitable global is
// announced.
void onFakeInputGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
  if (std::string_view(interface) != org_kde_kwin_fake_input_interface.name) return;
  // Absolute pointer motion came with version 3.
  if (version < 3) return;
  *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3));
}

// libwayland aborts on an event whose listener slot is null, so the slot needs a function even
// with nothing to do.
void onGlobalRemoved(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener fakeInputRegistryListener{onFakeInputGlobal, onGlobalRemoved};

}  // namespace

void KwinSession::connectFakeInput() {
  fakeInput_ = new FakeInput;
  fakeInput_->display = connect();
  if (fakeInput_->display == nullptr) fail("cannot connect for the fake input");
  wl_registry* registry = wl_display_get_registry(fakeInput_->display);
  wl_registry_add_listener(registry, &fakeInputRegistryListener, &fakeInput_->input);
  // The globals are announced in answer to the registry request, so onFakeInputGlobal has run for
  // them when this returns.
  wl_display_roundtrip(fakeInput_->display);
  wl_registry_destroy(registry);
  if (fakeInput_->input == nullptr) fail("KWin offers no fake input of version 3 or later");
  // Has to come before the first click, as KWin ignores input from a client that has not
  // authenticated.
  org_kde_kwin_fake_input_authenticate(fakeInput_->input, "quorvane tests",
                                       "clicks through the overlay");
  wl_display_roundtrip(fakeInput_->display);
}

namespace {

// Runs `change` on a connection of its own to KWin.
void onNewConnection(wl_display* display, const std::function<void(wl_display*)>& change) {
  // Takes over the connection: it is closed whether `change` returns or throws.
  if (display == nullptr) fail("cannot connect to set the screens");
  try {
    change(display);
  } catch (...) {
    wl_display_disconnect(display);
    throw;
  }
  wl_display_disconnect(display);
}

}  // namespace

void KwinSession::choosePrimaryOutput(const std::string& name) {
  onNewConnection(connect(), [&](wl_display* display) { makePrimaryOutput(display, name); });
}

void KwinSession::turnOffOutput(const std::string& name) {
  // The namespace is spelled out because the member of the same name would otherwise hide the free
  // function.
  onNewConnection(connect(), [&](wl_display* display) { kwin::turnOffOutput(display, name); });
}

void KwinSession::click(cv::Point at) {
  if (fakeInput_ == nullptr) fail("this session was started without the fake input");
  org_kde_kwin_fake_input* input = fakeInput_->input;
  // The motion goes first so that the press lands at the new place. Wayland's fixed numbers count
  // in 1/256, so 100 is sent as 25600.
  org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(at.x),
                                                  wl_fixed_from_int(at.y));
  org_kde_kwin_fake_input_button(input, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
  org_kde_kwin_fake_input_button(input, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
  // The requests above are only buffered; this sends them and waits until KWin has handled them.
  // The clicked program may still need time to react.
  if (wl_display_roundtrip(fakeInput_->display) < 0) fail("the fake input's connection failed");
}

// The bus connection, the fake input and the started programs stay for tearDown to release.
void KwinSession::killDesktop() {
  script_.killCompositor(test::CompositorScript::Target::compositor,
                         "KWin outlived SIGKILL for 10 s");
}

}  // namespace quorvane::kwin
