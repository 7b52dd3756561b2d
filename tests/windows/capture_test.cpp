// The capture of the foreground window: how it asks the window for its image, and that a long
// run of captures holds on to no GDI or USER object.

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_backend.h"

namespace {

// A stand-in for PrintWindow that answers each flag value as the case says and records what
// it was asked.
struct PrintCase {
  const char* system;
  bool fullContentWorks;
  bool plainWorks;
  // The flags in the order they must arrive. Comparing the whole list also proves that a first
  // print that works is not followed by a second one.
  std::vector<UINT> expectedCalls;
  bool expectedDrawn;
};

const PrintCase* currentCase = nullptr;
std::vector<UINT> calls;

// Every flag value other than PW_RENDERFULLCONTENT gets the plain answer; that the fallback passes
// exactly 0 is checked through the recorded calls.
BOOL WINAPI recordingPrint(HWND, HDC, UINT flags) {
  calls.push_back(flags);
  return (flags == PW_RENDERFULLCONTENT ? currentCase->fullContentWorks : currentCase->plainWorks)
             ? TRUE
             : FALSE;
}

TEST(Capture, AsksForTheFullContentAndFallsBackToAPlainPrint) {
  const PrintCase cases[] = {
      {"Windows 8.1 and later", true, true, {PW_RENDERFULLCONTENT}, true},
      {"a system that refuses the flag", false, true, {PW_RENDERFULLCONTENT, 0}, true},
      {"a window that draws nothing", false, false, {PW_RENDERFULLCONTENT, 0}, false},
  };
  for (const PrintCase& printCase : cases) {
    SCOPED_TRACE(printCase.system);
    currentCase = &printCase;
    // The record outlives a case: without this, the second case would see the full-content flag
    // twice and then 0.
    calls.clear();
    EXPECT_EQ(quorvane::win32::printWholeImage(nullptr, nullptr, recordingPrint),
              printCase.expectedDrawn);
    EXPECT_EQ(calls, printCase.expectedCalls);
  }
}

HWND makeCapturedWindow() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  windowClass.lpszClassName = L"quorvaneCapturedWindow";
  RegisterClassExW(&windowClass);
  const HWND window =
      CreateWindowExW(0, windowClass.lpszClassName, L"captured", WS_OVERLAPPEDWINDOW, 50, 50, 400,
                      300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(window, SW_SHOW);
  return window;
}

struct GuiObjects {
  DWORD gdi;
  DWORD user;
};

GuiObjects guiObjects() {
  return {GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS),
          GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)};
}

// Asks for the pending change before each capture and drops the answer, so that objects held by
// either call show up in the counts.
void capture(quorvane::platform::WindowHandle window, quorvane::platform::Surface& surface,
             int times) {
  for (int i = 0; i < times; ++i) {
    quorvane::platform::pendingChange(window, surface);
    quorvane::platform::captureForegroundWindow(window, surface);
  }
}

TEST(Capture, HoldsNoMoreGdiOrUserObjectsAfterAThousandCapturesThanAfterTen) {
  // A result of 0 can mean failure or no objects, and only the last error tells them apart, so an
  // older error must not linger here.
  SetLastError(0);
  if (GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS) == 0 &&
      GetLastError() == ERROR_CALL_NOT_IMPLEMENTED)
    GTEST_SKIP() << "this system does not count a process's GDI and USER objects";

  const HWND window = makeCapturedWindow();
  ASSERT_NE(window, nullptr);
  const auto handle = reinterpret_cast<quorvane::platform::WindowHandle>(window);
  quorvane::platform::Surface* surface = quorvane::platform::createPixelSurface(
      GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  // Ten captures first, so that objects made once and then kept are already in the baseline. One
  // object lost per capture would then show as 990 more.
  capture(handle, *surface, 10);
  const GuiObjects afterTen = guiObjects();
  capture(handle, *surface, 990);
  const GuiObjects afterAThousand = guiObjects();
  EXPECT_EQ(afterAThousand.gdi, afterTen.gdi);
  EXPECT_EQ(afterAThousand.user, afterTen.user);
  DestroyWindow(window);
}

}  // namespace
