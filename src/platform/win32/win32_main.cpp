// Quorvane on Windows: start-up, the two worker threads, and the overlay window's messages on
// the main thread until a quit message ends the run.

#include <cstdio>
#include <exception>
#include <string>

#include "platform/win32/win32_backend.h"
#include "render/render_cycle.h"
#include "track/shared_state.h"
#include "track/watch_cycle.h"

namespace quorvane::win32 {
namespace {

constexpr const wchar_t* windowClassName = L"quorvaneWindow";
// WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST: see-through where
// colour-keyed, out of the taskbar, click-through, above the other windows.
constexpr DWORD overlayStyle = 0x000800A8;
constexpr COLORREF seeThrough = 0x00FFFFFF;  // pure white

// A GUI program usually has no console: the line also goes to the debugger's output.
void report(const char* message) {
  std::fprintf(stderr, "quorvane: %s\n", message);
  std::fflush(stderr);
  const std::string line = std::string("quorvane: ") + message + "\n";
  std::wstring wide(line.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                         wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  OutputDebugStringW(wide.c_str());
}

// The worker loops never return; one that throws leaves the overlay without a watcher or a
// renderer, so the whole program ends, with a code that says it failed.
[[noreturn]] void runWorker(void (*loop)()) {
  try {
    loop();
  } catch (const std::exception& error) {
    report(error.what());
  } catch (...) {
    report("a worker thread failed");
  }
  ExitProcess(1);
}

DWORD WINAPI watcherEntry(LPVOID) {
  runWorker(watchLoop);
}

DWORD WINAPI rendererEntry(LPVOID) {
  runWorker(renderLoop);
}

// No window procedure of our own: the overlay never paints or answers anything itself.
bool registerWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(WNDCLASSEXW);
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = windowClassName;
  return RegisterClassExW(&windowClass) != 0;
}

// Hidden until the renderer has decoded the picture and shows it.
HWND createOverlayWindow(int width, int height) {
  const HWND window =
      CreateWindowExW(overlayStyle, windowClassName, L"Quorvane", WS_POPUP, 0, 0, width, height,
                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) SetLayeredWindowAttributes(window, seeThrough, 0, LWA_COLORKEY);
  return window;
}

bool startWorker(LPTHREAD_START_ROUTINE entry) {
  const HANDLE thread = CreateThread(nullptr, 0, entry, nullptr, 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);  // the thread runs on; nothing waits for it
  return true;
}

// Until GetMessageW gives 0 (WM_QUIT) or -1 (an error). The shared lists are never destroyed,
// so the workers may go on running while the program ends.
void serveMessages() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace
}  // namespace quorvane::win32

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace quorvane;
  if (!win32::registerWindowClass()) {
    win32::report("cannot register the overlay's window class");
    return 1;
  }
  screenWidth = GetSystemMetrics(SM_CXSCREEN);
  screenHeight = GetSystemMetrics(SM_CYSCREEN);
  const HWND window = win32::createOverlayWindow(screenWidth, screenHeight);
  if (window == nullptr) {
    win32::report("cannot create the overlay window");
    return 1;
  }
  overlayWindow = reinterpret_cast<platform::WindowHandle>(window);
  keepImageWorkOnItsThread();
  if (!win32::startWorker(win32::watcherEntry) || !win32::startWorker(win32::rendererEntry)) {
    win32::report("cannot start the worker threads");
    return 1;
  }
  win32::serveMessages();
  return 0;
}
