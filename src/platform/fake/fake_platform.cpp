/*
 * Stands in for the desktop behind the platform functions, with one shared FakeDesktop and a
 * separate clock as its whole state. Tests set the screen, images, scripts and hooks through the
 * `fake` functions; the program's platform calls then read that state and add to the list of
 * calls. Captures all go through layWindowImage, and draws onto the overlay's surface come back
 * through the callback given in windowSurface. Hooks and scripts are copied under the lock and run
 * after it is released, so they may call the fake themselves. The screen size has to be set before
 * windowSurface is called, which reads it once.
 */
#include "platform/fake/fake_platform.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/memory_surface.h"

namespace quorvane::fake {
namespace {

using platform::Surface;

constexpr platform::WindowHandle foreground = 0xf0;

// The watcher and the renderer call into the fake from two threads; one lock covers it all.
struct FakeDesktop {
  // Not recursive: a function that holds it must not call another one here that takes it.
  std::mutex lock;
  int screenWidth = 0;
  int screenHeight = 0;
  cv::Mat foregroundImage;
  // Counts the calls of layWindowImage, whichever window they name; the count before a call is
  // that capture's number for the script.
  int captures = 0;
  std::vector<Call> calls;
  bool soundPlaying = false;
  // Not owned: the surface windowSurface made last, or null before the first and after a reset.
  Surface* window = nullptr;
  std::function<void(std::uint32_t)> pauseHook;
  std::function<cv::Mat(int)> captureScript;
  std::function<void(Call)> windowDrawnHook;
  platform::PendingChange pendingChange;
  bool overlayInFront = false;
};

FakeDesktop& desktop() {
  static FakeDesktop* instance = new FakeDesktop;  // outlives threads still pausing at exit
  return *instance;
}

// Atomic and outside the lock, so the time can be read whether or not the lock is held.
std::atomic<std::uint32_t> clock{0};

void recordWindowDrawn(Call call) {
  FakeDesktop& fake = desktop();
  std::function<void(Call)> hook;
  {
    const std::lock_guard guard(fake.lock);
    fake.calls.push_back(call);
    hook = fake.windowDrawnHook;
  }
  if (hook) hook(call);
}

void record(Call call) {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  fake.calls.push_back(call);
}

cv::Mat imageOf(platform::MemoryImage& image) {
  // A view, not a copy: what is drawn into the Mat lands in the image's own bytes, so it must not
  // outlive them. The stride carries any padding at the rows' ends.
  return cv::Mat(image.height, image.width, CV_8UC3, image.bytes.data(), image.stride);
}

}  // namespace

void reset(std::uint32_t startTicks) {
  // Runs before the lock is taken and before `window` is cleared below, so no other thread may be
  // using the overlay's surface during a reset.
  platform::releaseAllSurfaces();
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  fake.screenWidth = 0;
  fake.screenHeight = 0;
  fake.foregroundImage = cv::Mat();
  fake.captures = 0;
  fake.calls.clear();
  fake.soundPlaying = false;
  fake.window = nullptr;
  fake.pauseHook = nullptr;
  fake.captureScript = nullptr;
  fake.windowDrawnHook = nullptr;
  fake.pendingChange = {};
  fake.overlayInFront = false;
  clock = startTicks;
}

void setScreenSize(int width, int height) {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  fake.screenWidth = width;
  fake.screenHeight = height;
}

void setForegroundImage(const cv::Mat& image) {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  // Assigning a Mat shares its pixels; the clone lets the test go on drawing in its own image
  // without changing what captures show.
  fake.foregroundImage = image.clone();
}

int captureCount() {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  return fake.captures;
}

std::uint32_t ticks() {
  return clock.load();
}
void setTicks(std::uint32_t ticks) {
  clock = ticks;
}

void setCaptureScript(std::function<cv::Mat(int)> script) {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  fake.captureScript = std::move(script);
}

void setPendingChange(const platform::PendingChange& change) {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  fake.pendingChange = change;
}

void setOverlayInFront(bool inFront) {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  fake.overlayInFront = inFront;
}

void setWindowDrawnHook(std::function<void(Call)> hook) {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  fake.windowDrawnHook = std::move(hook);
}

void setPauseHook(std::function<void(std::uint32_t)> hook) {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  fake.pauseHook = std::move(hook);
}

std::vector<Call> calls() {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  return fake.calls;
}

bool soundPlaying() {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  return fake.soundPlaying;
}

cv::Mat surfaceImage(Surface& surface) {
  cv::Mat image(surface.height, surface.width, CV_8UC3, cv::Scalar::all(255));
  for (int y = 0; y < surface.height; ++y) {
    // Copied row by row, as the surface's rows need not lie as the Mat's do; a row that rowOf
    // gives as null stays white.
    if (const std::uint8_t* row = platform::rowOf(surface, y))
      std::memcpy(image.ptr(y), row, 3 * static_cast<std::size_t>(surface.width));
  }
  return image;
}

cv::Mat windowImage() {
  FakeDesktop& fake = desktop();
  const std::lock_guard guard(fake.lock);
  if (fake.window == nullptr) return cv::Mat();
  return surfaceImage(*fake.window);
}

void layWindowImage(platform::WindowHandle window, const cv::Mat& target) {
  FakeDesktop& fake = desktop();
  cv::Mat windowImage;
  std::function<cv::Mat(int)> script;
  int capture = 0;
  {
    const std::lock_guard guard(fake.lock);
    capture = fake.captures++;
    script = fake.captureScript;
    // Shares the pixels without copying them. That holds up outside the lock because
    // setForegroundImage puts a new clone in place and leaves the old pixels alone.
    windowImage = fake.foregroundImage;
  }
  // The script's image replaces the foreground image even when it is empty, and then nothing is
  // laid.
  if (script) windowImage = script(capture);
  // Every window the desktop knows shows the foreground image, the overlay included.
  if ((window != foreground && window != overlay) || windowImage.empty()) return;
  // Only the overlap at (0, 0) is copied: an 800 by 600 image on a 640 by 480 target fills it,
  // while a smaller image leaves the rest of the target as it was. The image has to be CV_8UC3, as
  // the target is.
  const cv::Rect visible =
      cv::Rect(0, 0, windowImage.cols, windowImage.rows) & cv::Rect(0, 0, target.cols, target.rows);
  windowImage(visible).copyTo(target(visible));
}

}  // namespace quorvane::fake

namespace quorvane::platform {

using fake::Call;

WindowHandle foregroundWindow() {
  fake::FakeDesktop& fake = fake::desktop();
  const std::lock_guard guard(fake.lock);
  if (fake.overlayInFront) return fake::overlay;
  // A script counts as a window even while the image is empty, since what it will show is known
  // only when it is asked.
  return fake.foregroundImage.empty() && !fake.captureScript ? noWindow : fake::foreground;
}

void captureForegroundWindow(WindowHandle window, Surface& surface) {
  // White first, because layWindowImage leaves untouched what the window does not cover, and
  // everything when the handle is unknown.
  fillWhite(surface.image);
  fake::layWindowImage(window, fake::imageOf(surface.image));
}

PendingChange pendingChange(WindowHandle, Surface&) {
  fake::FakeDesktop& fake = fake::desktop();
  const std::lock_guard guard(fake.lock);
  return fake.pendingChange;
}

void captureParts(WindowHandle window, Surface& surface, std::span<const Rect> rectangles) {
  const cv::Mat target = fake::imageOf(surface.image);
  // The whole window is laid on a white sheet and only the rectangles are taken from it. Pixels
  // outside them keep their former values, and those inside them but beyond the window turn white.
  // This counts as one capture, however many rectangles there are.
  cv::Mat whole(target.size(), CV_8UC3, cv::Scalar::all(255));
  fake::layWindowImage(window, whole);
  for (const Rect& rectangle : rectangles) {
    // Clipped because OpenCV throws for a region that reaches outside its Mat.
    const cv::Rect part = cv::Rect(rectangle.x, rectangle.y, rectangle.width, rectangle.height) &
                          cv::Rect(0, 0, target.cols, target.rows);
    whole(part).copyTo(target(part));
  }
}

// The overlay window covers the fake's screen.
Surface* windowSurface(WindowHandle) {
  fake::FakeDesktop& fake = fake::desktop();
  int width = 0;
  int height = 0;
  {
    // Held only for the size: the callback given to the surface takes the same lock when it
    // records a draw.
    const std::lock_guard guard(fake.lock);
    width = fake.screenWidth;
    height = fake.screenHeight;
  }
  Surface* surface = createWindowSurface(width, height, [](const Surface&, Drawing drawing) {
    if (drawing == Drawing::keyedCopy) fake::recordWindowDrawn(Call::copyKeyedToWindow);
    if (drawing == Drawing::wholeCopy) fake::recordWindowDrawn(Call::copyWholeToWindow);
  });
  const std::lock_guard guard(fake.lock);
  fake.window = surface;
  return surface;
}

void showWindow(WindowHandle) {
  fake::record(Call::showWindow);
}

std::uint32_t tickCount() {
  return fake::clock.load();
}

void pause(std::uint32_t milliseconds) {
  // Nothing sleeps. The clock moves before the hook runs, so after pause(50) at 1000 the hook
  // reads 1050.
  fake::clock += milliseconds;
  std::function<void(std::uint32_t)> hook;
  {
    fake::FakeDesktop& fake = fake::desktop();
    const std::lock_guard guard(fake.lock);
    hook = fake.pauseHook;
  }
  if (hook) hook(milliseconds);
}

void startSound() {
  fake::FakeDesktop& fake = fake::desktop();
  const std::lock_guard guard(fake.lock);
  // Recorded even when the sound is already playing, so repeated starts show up in the calls while
  // the flag stays true.
  fake.calls.push_back(Call::startSound);
  fake.soundPlaying = true;
}

void stopSound() {
  fake::FakeDesktop& fake = fake::desktop();
  const std::lock_guard guard(fake.lock);
  fake.calls.push_back(Call::stopSound);
  fake.soundPlaying = false;
}

}  // namespace quorvane::platform
