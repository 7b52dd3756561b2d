#pragma once

// A desktop held entirely in memory, for tests of the watch and render cycles: scripted
// captures, a clock that moves only when the program pauses, and a record of what the
// program asked of the desktop.

#include <cstdint>
#include <functional>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "platform/platform.h"

namespace quorvane::fake {

enum class Call { showWindow, startSound, stopSound, copyKeyedToWindow, copyWholeToWindow };

// Forgets all surfaces, the screen's size, captures, calls and hooks; the clock starts at
// `startTicks`.
void reset(std::uint32_t startTicks = 0);
// The size of the screen, which the overlay window's surface covers.
void setScreenSize(int width, int height);

// The window image that the next captures lay onto the surface, at (0, 0), as BGR. An empty
// image means there is no foreground window.
void setForegroundImage(const cv::Mat& image);
int captureCount();
// What the fake answers when asked what a capture would change (at first: anything); a test
// that says less keeps every change of the foreground image inside what it says.
void setPendingChange(const platform::PendingChange& change);
// Lays what the foreground window shows onto `target`, as a capture does after whitening it.
void layWindowImage(platform::WindowHandle window, const cv::Mat& target);
// Makes the overlay window the active one; captured, it shows the foreground image too.
void setOverlayInFront(bool inFront);
// Makes each capture ask `script` for the window image, by the capture's number (from 0).
void setCaptureScript(std::function<cv::Mat(int capture)> script);

std::uint32_t ticks();
void setTicks(std::uint32_t ticks);
// Runs on the pausing thread after the clock has moved on; may throw to unwind a loop.
void setPauseHook(std::function<void(std::uint32_t milliseconds)> hook);

// Runs on the drawing thread after every draw onto the overlay window.
void setWindowDrawnHook(std::function<void(Call)> hook);

std::vector<Call> calls();
bool soundPlaying();

// The pixels of the overlay window's surface, and of any surface (copies).
cv::Mat windowImage();
cv::Mat surfaceImage(platform::Surface& surface);

// The overlay window handle the fake knows.
inline constexpr platform::WindowHandle overlay = 0x0e;

}  // namespace quorvane::fake
