// The overlay is drawn on by the renderer's thread while the thread that owns the window sits
// in GetMessageW with nothing to do. What the renderer draws must reach the screen all the
// same: here a colour-keyed window drawn white from another thread must turn see-through on a
// red window beneath it, read back from the screen.

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/platform.h"

namespace {

constexpr COLORREF red = RGB(255, 0, 0);
constexpr COLORREF white = RGB(255, 255, 255);
constexpr RECT area{100, 100, 400, 300};

HWND makeWindow(const wchar_t* className, HBRUSH background, DWORD extendedStyle) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = background;
  windowClass.lpszClassName = className;
  RegisterClassExW(&windowClass);
  return CreateWindowExW(extendedStyle, className, className, WS_POPUP, area.left, area.top,
                         area.right - area.left, area.bottom - area.top, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Serves this thread's messages for a while, so both windows are shown, painted and on the
// screen before the drawing starts.
void serveMessagesFor(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  while (GetTickCount64() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
}

struct Drawing {
  HWND overlay;
  DWORD ownerThread;
  COLORREF seen = CLR_INVALID;
};

// Runs while the owner waits in GetMessageW: draws the overlay white as the renderer does,
// reads the screen back once the screen has had time to show it, and ends the owner's loop.
DWORD WINAPI drawFromAnotherThread(LPVOID parameter) {
  auto& drawing = *static_cast<Drawing*>(parameter);
  Sleep(300);  // the owner is in GetMessageW by now
  quorvane::platform::Surface* surface = quorvane::platform::windowSurface(
      reinterpret_cast<quorvane::platform::WindowHandle>(drawing.overlay));
  quorvane::platform::fillWhite(*surface);
  Sleep(1000);
  const HDC screen = GetDC(nullptr);
  drawing.seen = GetPixel(screen, (area.left + area.right) / 2, (area.top + area.bottom) / 2);
  ReleaseDC(nullptr, screen);
  PostThreadMessageW(drawing.ownerThread, WM_QUIT, 0, 0);
  return 0;
}

TEST(WindowSurface, WhiteDrawnFromAnotherThreadIsSeeThroughWhileTheOwnerWaitsForMessages) {
  const HBRUSH redBrush = CreateSolidBrush(red);
  const HWND beneath = makeWindow(L"quorvaneRedBeneath", redBrush, WS_EX_TOPMOST);
  // Layered, colour-keyed on white, above the red window: as the overlay is made.
  const HWND overlay =
      makeWindow(L"quorvaneKeyedAbove", nullptr, WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST);
  ASSERT_NE(beneath, nullptr);
  ASSERT_NE(overlay, nullptr);
  SetLayeredWindowAttributes(overlay, white, 0, LWA_COLORKEY);
  ShowWindow(beneath, SW_SHOWNOACTIVATE);
  ShowWindow(overlay, SW_SHOWNOACTIVATE);
  SetWindowPos(overlay, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  serveMessagesFor(500);

  Drawing drawing{overlay, GetCurrentThreadId()};
  const HANDLE thread = CreateThread(nullptr, 0, drawFromAnotherThread, &drawing, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);

  EXPECT_EQ(drawing.seen, red) << "the screen shows 0x" << std::hex << drawing.seen
                               << " where the red window lies under the overlay's white";
  DestroyWindow(overlay);
  DestroyWindow(beneath);
  DeleteObject(redBrush);
}

}  // namespace
