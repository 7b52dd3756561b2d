// The built-in sound through winmm, played straight from the program's resources: starting
// cuts short a sound still playing, and neither call waits.

#include "platform/win32/win32_backend.h"
// After <windows.h>, whose types it uses.
#include <mmsystem.h>

namespace quorvane::platform {

// Without a sound device PlaySoundW fails and Quorvane stays silent; that is no error.
void startSound() {
  PlaySoundW(MAKEINTRESOURCEW(soundResourceId), GetModuleHandleW(nullptr),
             SND_RESOURCE | SND_ASYNC);
}

void stopSound() {
  PlaySoundW(nullptr, nullptr, SND_NODEFAULT);
}

}  // namespace quorvane::platform
