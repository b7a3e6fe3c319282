#include "audio/shared/output.hpp"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/format.hpp"

namespace lirato::audio::shared {

// One stream's voice: its source and what the player set on it. The flags are atomics so that
// the audio thread and the players never wait on each other.
struct voice {
  std::shared_ptr<Source> source;
  std::atomic<bool> playing{false};
  std::atomic<bool> ended{false};  // the source ran out or failed
  std::atomic<bool> closed{false};
  std::atomic<double> volume{1.0};
  // Written once by the audio thread before it sets hasErr; read only after hasErr.
  Error err;
  std::atomic<bool> hasErr{false};
  std::vector<std::byte> scratch;  // one device buffer of this voice's PCM
};

namespace {

// The process-wide playback context.
struct device {
  std::mutex mu;  // serialises creation; taken after an Output's mu
  bool attempted = false;
  Error err;
  SDL_AudioDeviceID id = 0;
  PCMFormat format{};
  // Voices the audio thread mixes. Changed only while the library's device lock is held, which
  // the library also holds around every run of the callback.
  std::vector<voice*> voices;
  std::vector<float> mix;  // one device buffer of sums
};

// Never destroyed: the audio thread may run until the process ends.
device& theDevice() {
  static device* d = new device();
  return *d;
}

// Called by the library on its audio thread: no lock of ours and no allocation here.
void mixVoices(void* userdata, Uint8* out, int len) {
  auto& dev = *static_cast<device*>(userdata);
  std::size_t total = static_cast<std::size_t>(len) / 2;  // samples wanted
  std::size_t done = 0;
  while (done < total) {
    const std::size_t samples = std::min(total - done, dev.mix.size());
    std::fill_n(dev.mix.begin(), samples, 0.0f);
    for (voice* v : dev.voices) {
      if (!v->playing.load(std::memory_order_relaxed) || v->ended.load(std::memory_order_relaxed)) continue;
      const std::size_t want = std::min(samples * 2, v->scratch.size());
      ReadResult r = readAtLeast(*v->source, std::span(v->scratch.data(), want), want);
      const auto gain = static_cast<float>(v->volume.load(std::memory_order_relaxed));
      const std::byte* p = v->scratch.data();
      for (std::size_t i = 0; i < r.count / 2; ++i, p += 2) {
        const auto s = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8)));
        dev.mix[i] += static_cast<float>(s) * gain;
      }
      if (r.err) {
        if (!isEndOfStream(r.err) && !errors::is(r.err, unexpectedEndOfStream()) && !v->hasErr.load()) {
          v->err = r.err;
          v->hasErr.store(true, std::memory_order_release);
        }
        v->ended.store(true);
      }
    }
    Uint8* o = out + done * 2;
    for (std::size_t i = 0; i < samples; ++i, o += 2) {
      const float s = std::clamp(std::round(dev.mix[i]), -32768.0f, 32767.0f);
      const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
      o[0] = static_cast<Uint8>(u & 0xff);
      o[1] = static_cast<Uint8>(u >> 8);
    }
    done += samples;
  }
}

// Creates the context; the error of the attempt, if any.
Error createContext(device& dev, const PCMFormat& format) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Error(SDL_GetError());
  // About 50 ms, as a power of two (2048 frames at 44.1 kHz), which every driver accepts.
  Uint16 frames = 256;
  while (frames < 16384 && frames * 2 <= format.SampleRate / 20 + frames / 2) frames = static_cast<Uint16>(frames * 2);
  SDL_AudioSpec want{};
  want.freq = format.SampleRate;
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(format.Channels);
  want.samples = frames;
  want.callback = mixVoices;
  want.userdata = &dev;
  SDL_AudioSpec have{};
  // No changes allowed: the library converts to whatever the hardware wants.
  dev.mix.assign(static_cast<std::size_t>(frames) * static_cast<std::size_t>(format.Channels), 0.0f);
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) return Error(SDL_GetError());
  dev.id = id;
  SDL_PauseAudioDevice(id, 0);  // runs from now on, silent while no voice plays
  return {};
}

// The context's error now: a device that the system took away stops the library's device.
Error contextError(const device& dev) {
  if (dev.id != 0 && SDL_GetAudioDeviceStatus(dev.id) == SDL_AUDIO_STOPPED) {
    return Error("el dispositivo de audio dejo de estar disponible");
  }
  return {};
}

void attach(device& dev, voice* v) {
  SDL_LockAudioDevice(dev.id);
  dev.voices.push_back(v);
  SDL_UnlockAudioDevice(dev.id);
}

void detach(device& dev, voice* v) {
  SDL_LockAudioDevice(dev.id);
  std::erase(dev.voices, v);
  SDL_UnlockAudioDevice(dev.id);
}

}  // namespace

class stream : public Stream, public Closer {
 public:
  stream(std::weak_ptr<Output> owner, std::shared_ptr<voice> v) : owner_(std::move(owner)), voice_(std::move(v)) {}

  void Play() override {
    if (voice_->closed.load()) return;
    if (!voice_->hasErr.load(std::memory_order_acquire)) voice_->ended.store(false);
    voice_->playing.store(true);
  }
  // The audio thread skips a paused voice, so nothing more is read from its source.
  void Pause() override { voice_->playing.store(false); }
  bool IsPlaying() override {
    return !voice_->closed.load() && voice_->playing.load() && !voice_->ended.load();
  }
  void SetVolume(double volume) override { voice_->volume.store(volume); }
  Error Err() override {
    if (Error err = contextError(theDevice())) return errorf("salida de audio: %w", err);
    if (voice_->hasErr.load(std::memory_order_acquire)) return voice_->err;
    return {};
  }
  Error Close() override {
    if (auto owner = owner_.lock()) owner->forget(voice_);
    return {};
  }

 private:
  std::weak_ptr<Output> owner_;  // gone with its Output, which then has already let the voice go
  std::shared_ptr<voice> voice_;
};

std::shared_ptr<Output> NewOutput() { return std::make_shared<Output>(); }

Result<std::shared_ptr<Stream>> Output::Open(std::shared_ptr<Source> source, PCMFormat format) {
  std::lock_guard lock(mu_);
  if (closed_) return fail(Error("salida Oto cerrada; reinicie el proceso"));
  if (!source) return fail(Error("fuente PCM ausente"));
  if (format.SampleFormat != SampleFormatInt16) {
    return fail(errorf("formato PCM no compatible con Oto: %d", static_cast<unsigned>(format.SampleFormat)));
  }
  if (format.SampleRate < 1 || (format.Channels != 1 && format.Channels != 2)) {
    return fail(errorf("formato PCM invalido: %d Hz, %d canales", format.SampleRate, format.Channels));
  }

  device& dev = theDevice();
  std::lock_guard devLock(dev.mu);
  if (!dev.attempted) {
    dev.attempted = true;
    dev.err = createContext(dev, format);
    dev.format = format;
  }
  if (dev.err) return fail(errorf("inicializar Oto: %w", dev.err));
  if (format.SampleRate != dev.format.SampleRate || format.Channels != dev.format.Channels) {
    return fail(errorf("el contexto usa %d Hz y %d canales; el stream requiere %d Hz y %d canales",
                       dev.format.SampleRate, dev.format.Channels, format.SampleRate, format.Channels));
  }
  if (Error err = contextError(dev)) return fail(errorf("salida de audio: %w", err));

  auto v = std::make_shared<voice>();
  v->source = std::move(source);
  v->scratch.resize(dev.mix.size() * 2);
  streams_.insert(v);
  attach(dev, v.get());
  return std::make_shared<stream>(weak_from_this(), v);
}

void Output::forget(const std::shared_ptr<voice>& v) {
  std::lock_guard lock(mu_);
  if (streams_.erase(v) == 0) return;
  v->closed.store(true);
  detach(theDevice(), v.get());
}

Error Output::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  for (const auto& v : streams_) {
    v->closed.store(true);
    detach(theDevice(), v.get());
  }
  streams_.clear();
  return {};
}

Output::~Output() { (void)Close(); }

}  // namespace lirato::audio::shared
