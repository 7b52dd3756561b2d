// The built-in sound through SDL's audio queue: starting replaces whatever is queued with the
// whole sound, stopping empties the queue.

#include <SDL.h>

#include <cstdio>

#include "platform/x11/x11_backend.h"

namespace quorvane::x11 {
namespace {

// A small device buffer, so that the sound starts as soon as it is queued.
constexpr Uint16 deviceBufferSamples = 512;

// device 0 means there is no sound to play: no audio device, or the sound did not load.
struct Sound {
  SDL_AudioDeviceID device = 0;
  Uint8* samples = nullptr;
  Uint32 length = 0;
};

// The device is opened with the sound's own format, so SDL converts only when the hardware
// needs another one, and a file-writing driver receives the sound's samples as they are.
Sound openSound() {
  const std::span<const std::byte> wave =
      platform::findResource(platform::soundResourceType, platform::soundResourceId);
  Sound sound;
  SDL_AudioSpec format{};
  if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(wave.data(), static_cast<int>(wave.size())), 1, &format,
                      &sound.samples, &sound.length)) {
    std::fprintf(stderr, "quorvane: the built-in sound cannot be read: %s\n", SDL_GetError());
    return Sound{};
  }
  // Without an audio device Quorvane stays silent; that is no error.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SDL_FreeWAV(sound.samples);
    return Sound{};
  }
  format.samples = deviceBufferSamples;
  format.callback = nullptr;
  sound.device = SDL_OpenAudioDevice(nullptr, 0, &format, nullptr, 0);
  if (sound.device == 0) {
    // Nothing will play; the subsystem would only keep looking for devices (ALSA's driver
    // wakes ten times a second to do so).
    SDL_FreeWAV(sound.samples);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return Sound{};
  }
  return sound;
}

// Opened once, by whichever thread asks first, and never closed: the renderer may be playing
// while the process ends.
const Sound& sound() {
  static const Sound* opened = new Sound(openSound());
  return *opened;
}

}  // namespace

void prepareSound() {
  sound();
}

}  // namespace quorvane::x11

namespace quorvane::platform {

void startSound() {
  const x11::Sound& sound = x11::sound();
  if (sound.device == 0) return;
  SDL_ClearQueuedAudio(sound.device);
  SDL_QueueAudio(sound.device, sound.samples, sound.length);
  SDL_PauseAudioDevice(sound.device, 0);
}

void stopSound() {
  const x11::Sound& sound = x11::sound();
  if (sound.device != 0) SDL_ClearQueuedAudio(sound.device);
}

}  // namespace quorvane::platform
