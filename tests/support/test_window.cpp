/*
 * Opens a Wayland window for a test and keeps answering the compositor from a thread of its own.
 * The constructor connects, binds the globals, asks for a maximized toplevel and commits it empty;
 * from then on the thread dispatches the events, and the callbacks store sizes, focus and clicks
 * in one shared State. A toplevel configure only records a size, and the surface configure that
 * follows it acknowledges and draws. The test's questions read State under the lock that the
 * thread holds while dispatching. The destructor joins the thread before it frees what the
 * callbacks use.
 */
#include "support/test_window.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/wayland/wayland_client.h"
#include "xdg-shell-client-protocol.h"

namespace quorvane::kwin {

// Shared by the test's thread and the dispatcher. The constructor fills it without the lock, which
// holds only because the dispatcher starts as its last step; later reads and writes of what the
// callbacks change need the lock. `stop` is atomic because it is set and read outside it.
struct TestWindow::State {
  // The connection and what it offers.
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  // The window, and what it draws.
  wl_surface* surface = nullptr;
  xdg_surface* shellSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  std::uint32_t colour = 0;  // XRGB8888
  cv::Mat picture;           // 8-bit blue-green-red, drawn at the top left over the colour
  cv::Size asked;            // by the last toplevel configure; zero: the window's choice
  wayland::SharedBuffers buffer{1};
  // The seat, and what it told.
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  bool keyboardFocus = false;
  int keyboardFocusLosses = 0;
  wl_pointer* pointer = nullptr;
  cv::Point pointerAt;
  std::vector<cv::Point> presses;
  // The events are dispatched under the lock, which the test's questions take too.
  mutable std::mutex lock;
  std::atomic<bool> stop{false};
  std::thread dispatcher;
};

namespace {

using State = TestWindow::State;
using Clock = std::chrono::steady_clock;

// A size the window takes when the compositor leaves the choice to it.
const cv::Size ownSize{320, 240};

// `picture` at the top left of XRGB8888 pixels of `size`, as far as it fits.
void drawPicture(const cv::Mat& picture, cv::Size size, std::uint8_t* pixels) {
  // The smaller of the two extents bounds each loop, so a picture 400 wide on a window 320 wide
  // loses its last 80 columns, and an empty picture draws nothing.
  for (int y = 0; y < std::min(picture.rows, size.height); ++y)
    for (int x = 0; x < std::min(picture.cols, size.width); ++x) {
      const cv::Vec3b bgr = picture.at<cv::Vec3b>(y, x);
      // Rows are taken to follow each other without padding, 4 bytes a pixel: in a window 320
      // wide, x = 5 and y = 2 lie at byte (2 * 320 + 5) * 4 = 2580.
      std::uint8_t* pixel = pixels + (static_cast<std::size_t>(y) * size.width + x) * 4;
      // XRGB8888 is a little-endian 32-bit value, so blue comes first in memory, in the same order
      // as OpenCV's channels.
      pixel[0] = bgr[0];
      pixel[1] = bgr[1];
      pixel[2] = bgr[2];
      pixel[3] = 255;
    }
}

void fillBuffer(State& state, cv::Size size) {
  std::string error;
  if (!state.buffer.make(state.shm, {size.width, size.height}, WL_SHM_FORMAT_XRGB8888,
                         "test window", error))
    throw std::runtime_error(error);
  std::uint32_t* pixels = state.buffer[0].pixels;
  // The colour covers the whole buffer first, since the picture may leave part of it untouched.
  std::fill_n(pixels, static_cast<std::size_t>(size.area()), state.colour);
  drawPicture(state.picture, size, reinterpret_cast<std::uint8_t*>(pixels));
}

// A zero in either direction makes the area zero, so a configure of 800 × 0 gives 320 × 240 rather
// than keeping the 800.
cv::Size sizeToDraw(const State& state) {
  return state.asked.area() > 0 ? state.asked : ownSize;
}

cv::Size drawnSize(const State& state) {
  const wayland::Size drawn = state.buffer.size();
  return {drawn.width, drawn.height};
}

// Called for each surface configure, many of which change only the window's states, such as being
// activated. Those leave the size alone and need no new buffer, so nothing is attached or
// committed for them.
void draw(State& state) {
  const cv::Size size = sizeToDraw(state);
  if (size == drawnSize(state)) return;
  fillBuffer(state, size);
  wl_surface_attach(state.surface, state.buffer[0].buffer, 0, 0);
  // Attaching alone repaints nothing: the damage names what changed, and the commit applies buffer
  // and damage together.
  wl_surface_damage(state.surface, 0, 0, size.width, size.height);
  wl_surface_commit(state.surface);
}

void onPing(void*, xdg_wm_base* shell, std::uint32_t serial) {
  xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener shellListener{onPing};

// The acknowledgement has to come before the commit in draw(), because that commit is what the
// compositor matches with the acknowledged configure.
void onSurfaceConfigure(void* data, xdg_surface* shellSurface, std::uint32_t serial) {
  xdg_surface_ack_configure(shellSurface, serial);
  draw(*static_cast<State*>(data));
}
const xdg_surface_listener shellSurfaceListener{onSurfaceConfigure};

// Only notes the size. In xdg-shell the surface configure ends the sequence, and drawing waits for
// it.
void onToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                         wl_array*) {
  static_cast<State*>(data)->asked = {width, height};
}
void onToplevelClose(void*, xdg_toplevel*) {}
void onBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void onCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener{onToplevelConfigure, onToplevelClose, onBounds,
                                             onCapabilities};

// The descriptor belongs to the client once it is received, so it is closed even though the keymap
// is not read; otherwise each keymap would leak one.
void onKeymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) {
  ::close(fd);
}
void onKeyboardEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
  static_cast<State*>(data)->keyboardFocus = true;
}
void onKeyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
  auto& state = *static_cast<State*>(data);
  state.keyboardFocus = false;
  // Counted as well as flagged, so that a test notices a loss even when the focus came back
  // between two of its looks.
  ++state.keyboardFocusLosses;
}
void onKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t) {}
void onRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener keyboardListener{onKeymap, onKeyboardEnter, onKeyboardLeave,
                                            onKey,    onModifiers,     onRepeatInfo};

void onPointerEnter(void* data, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x,
                    wl_fixed_t y) {
  // Entering already gives a position, so a click that follows without any motion is still
  // recorded in the right place. The fixed-point value loses its fraction: 2688 / 256 = 10.5
  // becomes 10.
  static_cast<State*>(data)->pointerAt = {wl_fixed_to_int(x), wl_fixed_to_int(y)};
}
void onPointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void onPointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  static_cast<State*>(data)->pointerAt = {wl_fixed_to_int(x), wl_fixed_to_int(y)};
}
// The event carries no position, so the press is stored at the last one that enter or motion
// reported. Releases and other buttons are left out.
void onButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
              std::uint32_t pressed) {
  auto& state = *static_cast<State*>(data);
  if (button == BTN_LEFT && pressed == WL_POINTER_BUTTON_STATE_PRESSED)
    state.presses.push_back(state.pointerAt);
}
void onAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void onFrame(void*, wl_pointer*) {}
void onAxisSource(void*, wl_pointer*, std::uint32_t) {}
void onAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void onAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
void onAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
// Set by name: newer protocols add events, which a pointer of the version bound never gets.
wl_pointer_listener makePointerListener() {
  // Zeroed first, so that events this code does not name are null rather than indeterminate.
  wl_pointer_listener listener{};
  listener.enter = onPointerEnter;
  listener.leave = onPointerLeave;
  listener.motion = onPointerMotion;
  listener.button = onButton;
  listener.axis = onAxis;
  listener.frame = onFrame;
  listener.axis_source = onAxisSource;
  listener.axis_stop = onAxisStop;
  listener.axis_discrete = onAxisDiscrete;
  listener.axis_value120 = onAxisValue120;
  return listener;
}
const wl_pointer_listener pointerListener = makePointerListener();

// The compositor sends this again whenever the seat's devices change; the null checks keep a
// repeat from creating a second keyboard or pointer, whose events would then be recorded twice.
void onSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto& state = *static_cast<State*>(data);
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && state.keyboard == nullptr) {
    state.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(state.keyboard, &keyboardListener, &state);
  }
  if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && state.pointer == nullptr) {
    state.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(state.pointer, &pointerListener, &state);
  }
}
void onSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener{onSeatCapabilities, onSeatName};

// Runs once for each global the compositor announces. The listeners for the shell and the seat are
// added in the same callback as the bind, before any of their events can be dispatched.
void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  auto& state = *static_cast<State*>(data);
  const wayland::Offer offer{registry, name, interface, version};
  wayland::bindOnce(offer, wl_compositor_interface, 4, state.compositor);
  wayland::bindOnce(offer, wl_shm_interface, 1, state.shm);
  if (wayland::bindOnce(offer, xdg_wm_base_interface, 2, state.shell) != 0)
    xdg_wm_base_add_listener(state.shell, &shellListener, &state);
  if (wayland::bindOnce(offer, wl_seat_interface, 5, state.seat) != 0)
    wl_seat_add_listener(state.seat, &seatListener, &state);
}
void onGlobalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{onGlobal, onGlobalRemoved};

void dispatchUntilStopped(State& state) {
  while (!state.stop) {
    // Sends what the constructor and the callbacks queued, since a client that waits without
    // flushing may wait for an answer to a request that never left.
    wl_display_flush(state.display);
    pollfd ready{wl_display_get_fd(state.display), POLLIN, 0};
    // The wait happens outside the lock, so the test's questions are not held up by a quiet
    // connection. The 20 ms limit is how soon `stop` is noticed; a timeout or an interrupted poll
    // just goes round again.
    if (::poll(&ready, 1, 20) <= 0) continue;
    const std::lock_guard guard(state.lock);
    // A negative result means the connection broke, for instance because the compositor was
    // killed. The thread ends, and State keeps what it last recorded.
    if (wl_display_dispatch(state.display) < 0) return;
  }
}

}  // namespace

TestWindow::TestWindow(const std::string& socket, cv::Scalar bgr, const cv::Mat& picture)
    : state_(new State) {
  State& state = *state_;
  // A deep copy, because the dispatcher reads the picture at each redraw, when the caller's own
  // may have changed.
  state.picture = picture.clone();
  // The scalar is in blue, green, red order: (255, 128, 0) becomes 0xff0080ff.
  state.colour = 0xff000000u | static_cast<std::uint32_t>(bgr[2]) << 16 |
                 static_cast<std::uint32_t>(bgr[1]) << 8 | static_cast<std::uint32_t>(bgr[0]);
  state.display = wl_display_connect(socket.c_str());
  if (state.display == nullptr) throw std::runtime_error("the test window cannot connect");
  state.registry = wl_display_get_registry(state.display);
  wl_registry_add_listener(state.registry, &registryListener, &state);
  // Waits until the compositor has answered the registry request, so that the globals it announced
  // are bound before the check below. A missing seat is accepted: focus then stays false and no
  // presses are recorded.
  wl_display_roundtrip(state.display);
  if (state.compositor == nullptr || state.shm == nullptr || state.shell == nullptr)
    throw std::runtime_error("the compositor lacks what the test window needs");
  state.surface = wl_compositor_create_surface(state.compositor);
  state.shellSurface = xdg_wm_base_get_xdg_surface(state.shell, state.surface);
  xdg_surface_add_listener(state.shellSurface, &shellSurfaceListener, &state);
  state.toplevel = xdg_surface_get_toplevel(state.shellSurface);
  xdg_toplevel_add_listener(state.toplevel, &toplevelListener, &state);
  xdg_toplevel_set_title(state.toplevel, "quorvane test window");
  xdg_toplevel_set_maximized(state.toplevel);
  // Commits without a buffer, which xdg-shell requires first: it asks for the initial configure,
  // and attaching a buffer before that arrives is a protocol error.
  wl_surface_commit(state.surface);
  state.dispatcher = std::thread(dispatchUntilStopped, std::ref(state));
}

TestWindow::~TestWindow() {
  state_->stop = true;
  // The thread uses the connection and the proxies, so it must be gone before any of them is
  // freed.
  if (state_->dispatcher.joinable()) state_->dispatcher.join();
  // The compositor lets go of the window's objects with the connection; the proxies, which
  // stand for them here, are freed one by one.
  State& state = *state_;
  state.buffer.drop();
  // The toplevel goes before its xdg_surface, and that before the wl_surface, as xdg-shell
  // demands; the connection closes last because destroying a proxy still uses it.
  if (state.toplevel != nullptr) xdg_toplevel_destroy(state.toplevel);
  if (state.shellSurface != nullptr) xdg_surface_destroy(state.shellSurface);
  if (state.surface != nullptr) wl_surface_destroy(state.surface);
  if (state.pointer != nullptr) wl_pointer_destroy(state.pointer);
  if (state.keyboard != nullptr) wl_keyboard_destroy(state.keyboard);
  if (state.seat != nullptr) wl_seat_destroy(state.seat);
  if (state.shell != nullptr) xdg_wm_base_destroy(state.shell);
  if (state.shm != nullptr) wl_shm_destroy(state.shm);
  if (state.compositor != nullptr) wl_compositor_destroy(state.compositor);
  if (state.registry != nullptr) wl_registry_destroy(state.registry);
  wl_display_disconnect(state.display);
  delete state_;
}

// Does not take the lock itself: conditions are expected to call the questions below, which do,
// and the mutex is not recursive. The condition is asked at least once, even with a limit of zero,
// and once more after the last sleep.
bool TestWindow::waitUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Compares sizes only. It is false while a new size has been recorded but the surface configure
// that draws it has not been handled.
bool TestWindow::drawn() const {
  const std::lock_guard guard(state_->lock);
  return drawnSize(*state_) == sizeToDraw(*state_);
}

bool TestWindow::hasKeyboardFocus() const {
  const std::lock_guard guard(state_->lock);
  return state_->keyboardFocus;
}

int TestWindow::keyboardFocusLosses() const {
  const std::lock_guard guard(state_->lock);
  return state_->keyboardFocusLosses;
}

// Returns a copy made under the lock, so later clicks do not change what the caller holds.
std::vector<cv::Point> TestWindow::presses() const {
  const std::lock_guard guard(state_->lock);
  return state_->presses;
}

}  // namespace quorvane::kwin
