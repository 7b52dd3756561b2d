#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "track/triangle.h"

// What the watcher and the renderer share, one instance each for the whole run.
//
// The two lists and the guard are never destroyed: the worker threads never stop, so they
// may still be using them while the process runs its exit handlers.
//
// Every read or change of pendingTriangles and shownTriangles happens while overlayGuard is
// held, inside one of three spans: the watcher's reconciliation, the renderer's repaint and
// the renderer's reveal. Holding the guard for a whole span keeps the three apart.
namespace quorvane {

extern TriangleList& pendingTriangles;
extern TriangleList& shownTriangles;

// One-byte flags, read and written atomically. detectionBusy is 1 exactly while the watcher
// reconciles; redrawNeeded is raised by the watcher and cleared by the renderer's repaint.
extern std::atomic<bool> detectionBusy;
extern std::atomic<bool> redrawNeeded;
static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);

extern std::mutex& overlayGuard;

// Written once by start-up before either worker thread starts, read-only afterwards.
extern std::int32_t screenWidth;
extern std::int32_t screenHeight;
extern platform::WindowHandle overlayWindow;

// Called by start-up before either worker thread starts. OpenCV then does each piece of image
// work on the thread that asks for it: a cycle of the watcher runs on one core, as a program
// that works in the background should, and no pool of threads comes up halfway through the
// run, its workers spinning while they wait.
void keepImageWorkOnItsThread();

}  // namespace quorvane
