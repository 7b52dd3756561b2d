#include "track/shared_state.h"

#include <opencv2/core/utility.hpp>

#include "track/never_destroyed.h"

namespace quorvane {
namespace {

constinit NeverDestroyed<TriangleList> pendingStorage;
constinit NeverDestroyed<TriangleList> shownStorage;
// Not constinit: some C++ libraries (mingw-w64's among them) set a mutex up at run time. It is
// then made among the static initialisers, before main and so before any thread locks it.
NeverDestroyed<std::mutex> guardStorage;

}  // namespace

TriangleList& pendingTriangles = pendingStorage.value;
TriangleList& shownTriangles = shownStorage.value;

constinit std::atomic<bool> detectionBusy{false};
constinit std::atomic<bool> redrawNeeded{false};

std::mutex& overlayGuard = guardStorage.value;

std::int32_t screenWidth = 0;
std::int32_t screenHeight = 0;
platform::WindowHandle overlayWindow = platform::noWindow;

void keepImageWorkOnItsThread() {
  cv::setNumThreads(0);
}

}  // namespace quorvane
