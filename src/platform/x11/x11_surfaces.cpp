// Surfaces live in process memory; the overlay window's surface also presents every change
// to the window.

#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/x11/x11_backend.h"

namespace quorvane::platform {
namespace {

// Surfaces are made once and used until the process ends, by threads that are never stopped;
// none is ever freed. Held here, they stay reachable, which leak checkers understand.
struct SurfaceStore {
  std::mutex lock;
  std::deque<Surface> surfaces;  // never moves what it holds
};

SurfaceStore& surfaceStore() {
  static SurfaceStore* store = new SurfaceStore;
  return *store;
}

Surface* keepForever(int width, int height) {
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("a surface needs a positive width and height");
  SurfaceStore& store = surfaceStore();
  const std::lock_guard guard(store.lock);
  return &store.surfaces.emplace_back(Surface{makeMemoryImage(width, height)});
}

void presentIfWindow(Surface& surface) {
  if (surface.presenter != nullptr) x11::present(*surface.presenter, surface.image);
}

}  // namespace

Surface* createPixelSurface(int width, int height) {
  return keepForever(width, height);
}

PixelMemory pixelMemory(Surface& surface) {
  return {surface.image.bytes.data(), surface.image.stride};
}

Surface* createBackBuffer(Surface&, int width, int height) {
  return keepForever(width, height);
}

void fillWhite(Surface& surface, int, int) {
  fillWhite(surface.image);
  presentIfWindow(surface);
}

void copyKeyed(Surface& destination, Surface& source, int width, int height) {
  copyKeyed(destination.image, source.image, width, height);
  presentIfWindow(destination);
}

void copyWhole(Surface& destination, Surface& source, int width, int height) {
  copyWhole(destination.image, source.image, width, height);
  presentIfWindow(destination);
}

Surface* windowSurface(WindowHandle window) {
  x11::OverlayPresenter* presenter = x11::makePresenter(window);
  Surface* surface = keepForever(presenter->image->width, presenter->image->height);
  surface->presenter = presenter;
  // The background pixmap starts with undefined content; white makes it defined.
  presentIfWindow(*surface);
  return surface;
}

}  // namespace quorvane::platform
