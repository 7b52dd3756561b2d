// The built-in sound through SDL's audio queue: starting opens the device if need be and
// replaces whatever is queued with the whole sound; stopping empties the queue and closes it.

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/posix/posix_desktop.h"

namespace quorvane::posix {
namespace {

// A small device buffer, so that the sound starts as soon as it is queued.
constexpr Uint16 deviceBufferSamples = 512;

// The sound, loaded once, and the audio device, open only while the sound may be heard: an open
// device keeps a thread of SDL's waking many times a second, silence or not.
struct Sound {
  bool loaded = false;
  SDL_AudioSpec format{};
  Uint8* samples = nullptr;
  Uint32 length = 0;
  SDL_AudioDeviceID device = 0;  // 0: closed
  // A device is being closed, on a thread of its own.
  std::atomic<bool> closing{false};
};

// Loads the sound and starts SDL's audio; without a way to play, Quorvane stays silent, and
// that is no error.
void loadSound(Sound& sound) {
  const std::span<const std::byte> wave =
      platform::findResource(platform::soundResourceType, platform::soundResourceId);
  if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(wave.data(), static_cast<int>(wave.size())), 1,
                      &sound.format, &sound.samples, &sound.length)) {
    std::fprintf(stderr, "quorvane: the built-in sound cannot be read: %s\n", SDL_GetError());
    return;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SDL_FreeWAV(sound.samples);
    sound.samples = nullptr;
    return;
  }
  // The device is opened with the sound's own format, so SDL converts only when the hardware
  // needs another one, and a file-writing driver receives the sound's samples as they are.
  sound.format.samples = deviceBufferSamples;
  sound.format.callback = nullptr;
  sound.loaded = true;
}

// Loaded once, by whichever thread asks first, and never freed: the renderer may be playing
// while the process ends. Only the renderer starts and stops the sound.
Sound& sound() {
  static Sound* loaded = [] {
    Sound* sound = new Sound;
    loadSound(*sound);
    return sound;
  }();
  return *loaded;
}

}  // namespace

void prepareSound() {
  sound();
}

}  // namespace quorvane::posix

namespace quorvane::platform {

void startSound() {
  posix::Sound& sound = posix::sound();
  if (!sound.loaded) return;
  if (sound.device == 0) {
    // The last device is not closed yet: its output takes no sound. Silent until it is.
    if (sound.closing.load()) return;
    sound.device = SDL_OpenAudioDevice(nullptr, 0, &sound.format, nullptr, 0);
    if (sound.device == 0) return;  // no device now; maybe at the next start
  }
  SDL_ClearQueuedAudio(sound.device);
  SDL_QueueAudio(sound.device, sound.samples, sound.length);
  SDL_PauseAudioDevice(sound.device, 0);
}

void stopSound() {
  posix::Sound& sound = posix::sound();
  if (sound.device == 0) return;
  SDL_ClearQueuedAudio(sound.device);
  SDL_PauseAudioDevice(sound.device, 1);
  // Closing waits for SDL's audio thread, which an output that takes no sound holds for good
  // (ALSA's route into a PipeWire without an output device blocks its writes): the renderer
  // hands the device to a thread of its own, so that it never waits for it.
  sound.closing.store(true);
  std::thread([&sound, device = sound.device] {
    SDL_CloseAudioDevice(device);
    sound.closing.store(false);
  }).detach();
  sound.device = 0;
}

}  // namespace quorvane::platform
