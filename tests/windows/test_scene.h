#pragma once

// The scene of the test under Wine: one window of ours showing two dark triangles on white,
// at a known place on the screen. Two, so that drawing the second picture is seen to leave
// the first one as it is.

#include <windows.h>

namespace quorvane::wine {

inline constexpr const wchar_t* testWindowClass = L"quorvaneTestWindow";
inline constexpr const wchar_t* overlayWindowClass = L"quorvaneWindow";

// Where the test window lies on the screen; it has no frame.
inline constexpr RECT clientArea{80, 80, 880, 600};

// The triangles, in client coordinates.
using Corners = POINT[3];
inline constexpr Corners triangles[2]{{{230, 30}, {20, 440}, {440, 440}},
                                      {{620, 60}, {470, 330}, {770, 330}}};
inline constexpr COLORREF triangleColour = RGB(40, 40, 48);

// Sent to the test window: wParam 1 shows the triangles, 0 leaves the window all white.
inline constexpr UINT showTriangleMessage = WM_APP + 1;

// Shows the test window and serves its messages until it is closed; 1 if it cannot be made.
// Sets the event `shown`, when given, once the window is on the screen.
int runTestWindow(HANDLE shown = nullptr);

}  // namespace quorvane::wine
