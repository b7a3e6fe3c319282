// The shared output's device on the audio library (SDL2).
#include <SDL.h>

#include "audio/shared/device_layer.hpp"

namespace lirato::audio::shared {

namespace {

class systemLayer final : public deviceLayer {
 public:
  Error open(const PCMFormat& format, int frames, FillFn fill, void* userdata) override {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Error(SDL_GetError());
    SDL_AudioSpec want{};
    want.freq = format.SampleRate;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format.Channels);
    want.samples = static_cast<Uint16>(frames);
    want.callback = fill;
    want.userdata = userdata;
    SDL_AudioSpec have{};
    // No changes allowed: the library converts to whatever the hardware wants.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) return Error(SDL_GetError());
    id_ = id;
    SDL_PauseAudioDevice(id, 0);  // runs from now on, silent while no voice plays
    return {};
  }
  void lock() override { SDL_LockAudioDevice(id_); }
  void unlock() override { SDL_UnlockAudioDevice(id_); }
  // A device that the system took away stops the library's device.
  std::string lost() override {
    if (id_ != 0 && SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED) {
      return "el dispositivo de audio dejo de estar disponible";
    }
    return {};
  }

 private:
  SDL_AudioDeviceID id_ = 0;
};

}  // namespace

std::unique_ptr<deviceLayer> newSystemLayer() { return std::make_unique<systemLayer>(); }

}  // namespace lirato::audio::shared
