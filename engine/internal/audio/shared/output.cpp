#include "audio/shared/output.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/callback_watch.hpp"
#include "audio/level.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace lirato::audio::shared {

// One stream's voice: its source and what the player set on it. The flags are atomics so that
// the audio thread and the players never wait on each other.
struct voice {
  explicit voice(int rate) : meter(rate) {}
  std::shared_ptr<Source> source;
  std::atomic<bool> playing{false};
  std::atomic<bool> ended{false};  // the source ran out or failed
  std::atomic<bool> closed{false};
  std::atomic<double> volume{1.0};
  // Written once by the audio thread before it sets hasErr; read only after hasErr.
  Error err;
  std::atomic<bool> hasErr{false};
  std::vector<std::int16_t> samples;  // one device buffer of this voice's PCM
  LevelMeter meter;                // what the voice adds to the mix, after its volume
};

// A playback context.
struct device {
  explicit device(std::unique_ptr<deviceLayer> l) : layer(std::move(l)) {}

  std::unique_ptr<deviceLayer> layer;
  std::mutex mu;  // serialises creation; taken after an Output's mu
  bool attempted = false;
  Error err;
  bool opened = false;
  PCMFormat format{};
  std::chrono::milliseconds silenceLimit{1000};
  // Voices the audio thread mixes. Changed only under the layer's lock, which the library
  // also holds around every run of the callback.
  std::vector<voice*> voices;
  std::vector<float> mix;         // one device buffer of sums
  std::vector<std::int16_t> out;  // the sums as 16-bit samples

  std::atomic<std::uint64_t> calls{0};   // callbacks so far
  std::atomic<std::uint64_t> frames{0};  // frames mixed so far: the clock of the level meters

  std::mutex healthMu;  // guards watch and lostErr
  silenceWatch watch{silenceWatch::Clock::now(), std::chrono::milliseconds(500)};
  Error lostErr;

  // The context's error now. A lost device never comes back, so the first loss is kept, and
  // logged once, the moment it is noticed.
  Error health() {
    std::lock_guard lock(healthMu);
    if (lostErr || !opened) return lostErr;
    std::string cause = layer->lost();
    if (cause.empty() && watch.observe(calls.load(), silenceWatch::Clock::now()) >= silenceLimit) {
      cause = lirato::format("el dispositivo dejo de llamar al callback durante %d ms", silenceLimit.count());
    }
    if (cause.empty()) return {};
    lostErr = audio::outputFailure(errorf("salida Oto perdida: %s; reinicie el proceso", cause));
    log::printf("Salida de audio detenida: %v", lostErr);
    return lostErr;
  }
};

namespace {

// Never destroyed: the audio thread may run until the process ends.
const std::shared_ptr<device>& theDevice() {
  static auto* d = new std::shared_ptr<device>(std::make_shared<device>(newSystemLayer()));
  return *d;
}

// Called by the library on its audio thread: no lock of ours and no allocation here.
void mixVoices(void* userdata, std::uint8_t* out, int len) {
  auto& dev = *static_cast<device*>(userdata);
  dev.calls.fetch_add(1, std::memory_order_relaxed);
  const auto channels = static_cast<std::size_t>(dev.format.Channels);
  std::size_t total = static_cast<std::size_t>(len) / 2;  // samples wanted
  std::size_t done = 0;
  while (done < total) {
    const std::size_t samples = std::min(total - done, dev.mix.size());
    const std::uint64_t clock = dev.frames.load(std::memory_order_relaxed);
    std::fill_n(dev.mix.begin(), samples, 0.0f);
    for (voice* v : dev.voices) {
      if (!v->playing.load(std::memory_order_relaxed) || v->ended.load(std::memory_order_relaxed)) continue;
      const auto want = std::as_writable_bytes(std::span(v->samples.data(), std::min(samples, v->samples.size())));
      ReadResult r = readAtLeast(*v->source, want, want.size());
      const auto gain = static_cast<float>(v->volume.load(std::memory_order_relaxed));
      const std::size_t n = std::min(r.count, want.size()) / 2;
      std::int16_t* in = v->samples.data();
      littleEndian(in, n);
      // The loudest sample before the volume gives the loudest after it: |s × gain| rounds as
      // |s| × |gain| does, and rounding keeps the order. Kept apart from the sum, so that both
      // loops are vector instructions.
      int loudest = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const int m = in[i] < 0 ? -int{in[i]} : int{in[i]};
        loudest = m > loudest ? m : loudest;
      }
      float* mix = dev.mix.data();
      for (std::size_t i = 0; i < n; ++i) mix[i] += static_cast<float>(in[i]) * gain;
      float peak = static_cast<float>(loudest) * std::fabs(gain);
      if (!std::isfinite(gain)) {  // no zone sets such a gain; measured sample by sample, as it sounds
        peak = 0.0f;
        for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(static_cast<float>(in[i]) * gain));
      }
      v->meter.observe(LevelMeter::fromFloat(peak), clock);
      if (r.err) {
        if (!isEndOfStream(r.err) && !errors::is(r.err, unexpectedEndOfStream()) && !v->hasErr.load()) {
          v->err = r.err;
          v->hasErr.store(true, std::memory_order_release);
        }
        v->ended.store(true);
      }
    }
    // To the nearest integer with halves away from zero, limited to 16 bits. Limiting first
    // changes nothing (the limits are whole numbers), and v − trunc(v) is then exact in float,
    // so comparing it with ±0.5 rounds as std::round does, without a library call per sample.
    std::int16_t* rounded = dev.out.data();
    for (std::size_t i = 0; i < samples; ++i) {
      float s = dev.mix[i];
      s = s < -32768.0f ? -32768.0f : s;
      s = s > 32767.0f ? 32767.0f : s;
      int whole = static_cast<int>(s);
      const float rest = s - static_cast<float>(whole);
      whole += static_cast<int>(rest >= 0.5f) - static_cast<int>(rest <= -0.5f);
      rounded[i] = static_cast<std::int16_t>(whole);
    }
    littleEndian(rounded, samples);
    std::memcpy(out + done * 2, rounded, samples * 2);
    dev.frames.fetch_add(channels > 0 ? samples / channels : 0, std::memory_order_relaxed);
    done += samples;
  }
}

// Creates the context; the error of the attempt, if any.
Error createContext(device& dev, const PCMFormat& format) {
  // About 50 ms, as a power of two (2048 frames at 44.1 kHz), which every driver accepts.
  int frames = 256;
  while (frames < 16384 && frames * 2 <= format.SampleRate / 20 + frames / 2) frames *= 2;
  dev.mix.assign(static_cast<std::size_t>(frames) * static_cast<std::size_t>(format.Channels), 0.0f);
  dev.out.assign(dev.mix.size(), 0);
  dev.format = format;
  dev.silenceLimit = callbackSilenceLimit;
  if (Error err = dev.layer->open(format, frames, mixVoices, &dev)) return err;
  std::lock_guard lock(dev.healthMu);
  // The players look every 100 ms while a zone sounds; a longer gap is time nobody watched.
  dev.watch = silenceWatch(silenceWatch::Clock::now(), dev.silenceLimit / 2);
  dev.opened = true;
  return {};
}

void attach(device& dev, voice* v) {
  dev.layer->lock();
  dev.voices.push_back(v);
  dev.layer->unlock();
}

void detach(device& dev, voice* v) {
  dev.layer->lock();
  std::erase(dev.voices, v);
  dev.layer->unlock();
}

}  // namespace

class stream : public Stream, public Closer, public LevelSource {
 public:
  stream(std::weak_ptr<Output> owner, std::shared_ptr<device> dev, std::shared_ptr<voice> v)
      : owner_(std::move(owner)), dev_(std::move(dev)), voice_(std::move(v)) {}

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
    if (Error err = dev_->health()) return errorf("salida de audio: %w", err);
    if (voice_->hasErr.load(std::memory_order_acquire)) return voice_->err;
    return {};
  }
  Error Close() override {
    if (auto owner = owner_.lock()) owner->forget(voice_);
    return {};
  }
  std::optional<double> LevelDBFS() override {
    return LevelMeter::dbfs(voice_->meter.peak(dev_->frames.load(std::memory_order_relaxed)));
  }

 private:
  std::weak_ptr<Output> owner_;  // gone with its Output, which then has already let the voice go
  std::shared_ptr<device> dev_;
  std::shared_ptr<voice> voice_;
};

std::shared_ptr<Output> NewOutput() {
  auto out = std::make_shared<Output>();
  out->dev_ = theDevice();
  return out;
}

std::shared_ptr<Output> NewOutputOn(std::unique_ptr<deviceLayer> layer) {
  auto out = std::make_shared<Output>();
  out->dev_ = std::make_shared<device>(std::move(layer));
  return out;
}

Result<std::shared_ptr<Stream>> Output::Open(std::shared_ptr<Source> source, PCMFormat format) {
  std::lock_guard lock(mu_);
  if (closed_) {
    Error err = audio::outputFailure(Error("salida Oto cerrada; reinicie el proceso"));
    if (!closedLogged_) {
      closedLogged_ = true;
      log::printf("Salida de audio detenida: %v", err);
    }
    return fail(err);
  }
  if (!source) return fail(Error("fuente PCM ausente"));
  if (format.SampleFormat != SampleFormatInt16) {
    return fail(errorf("formato PCM no compatible con Oto: %d", static_cast<unsigned>(format.SampleFormat)));
  }
  if (format.SampleRate < 1 || (format.Channels != 1 && format.Channels != 2)) {
    return fail(errorf("formato PCM invalido: %d Hz, %d canales", format.SampleRate, format.Channels));
  }

  device& dev = *dev_;
  std::lock_guard devLock(dev.mu);
  if (!dev.attempted) {
    dev.attempted = true;
    // The context takes the format before the library starts calling back, so the audio thread
    // never sees it written.
    dev.err = createContext(dev, format);
  }
  // Marked on the wrapping error itself, so that its cause stays the one remembered failure.
  if (dev.err) return fail(Error::withPayload("inicializar Oto: " + dev.err.text(), audio::OutputFailure{}, dev.err));
  if (format.SampleRate != dev.format.SampleRate || format.Channels != dev.format.Channels) {
    return fail(errorf("el contexto usa %d Hz y %d canales; el stream requiere %d Hz y %d canales",
                       dev.format.SampleRate, dev.format.Channels, format.SampleRate, format.Channels));
  }
  if (Error err = dev.health()) return fail(errorf("salida de audio: %w", err));

  auto v = std::make_shared<voice>(format.SampleRate);
  v->source = std::move(source);
  v->samples.resize(dev.mix.size());
  streams_.insert(v);
  attach(dev, v.get());
  return std::make_shared<stream>(weak_from_this(), dev_, v);
}

void Output::forget(const std::shared_ptr<voice>& v) {
  std::lock_guard lock(mu_);
  if (streams_.erase(v) == 0) return;
  v->closed.store(true);
  detach(*dev_, v.get());
}

Error Output::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  for (const auto& v : streams_) {
    v->closed.store(true);
    detach(*dev_, v.get());
  }
  streams_.clear();
  return {};
}

Output::~Output() { (void)Close(); }

}  // namespace lirato::audio::shared
