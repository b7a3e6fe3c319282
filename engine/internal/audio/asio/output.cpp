#include "audio/asio/output.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/callback_watch.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/thread_priority.hpp"

namespace lirato::audio::asio {

// The callback reads and adds to these from the driver's thread; none of them may hide a lock.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

namespace {

constexpr auto kIdleTick = std::chrono::milliseconds(2);

std::string trimmed(std::string_view s) {
  const char* space = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(space) - first + 1));
}

const Error& resetError() {
  static const Error e =
      outputFailure(Error("el driver ASIO solicito reinicializacion; reinicia el Engine para recuperar la salida"));
  return e;
}

const Error& overflowError() {
  static const Error e("overflow del ring buffer ASIO; se descartaron frames PCM");
  return e;
}

}  // namespace

Result<std::shared_ptr<Output>> NewOutput(Config config) {
  config.DriverName = trimmed(config.DriverName);
  if (Error err = config.Validate()) return fail(err);
  if (config.RingBlocks == 0) config.RingBlocks = 8;
  std::shared_ptr<Output> out(new Output());
  out->config_ = std::move(config);
  out->open_ = [](const std::string& name) -> Result<std::unique_ptr<device>> {
    auto d = openASIODriver(name);
    if (!d) return fail(d.error());
    return std::unique_ptr<device>(std::move(*d));
  };
  return out;
}

std::optional<BufferFallback> Output::bufferFallback() {
  std::lock_guard lock(mu_);
  if (!refusedBuffer_) return std::nullopt;
  return BufferFallback{*refusedBuffer_, fallbackBuffer_};
}

void Output::setOpener(DriverOpener open) {
  std::lock_guard lock(mu_);
  open_ = std::move(open);
}

void Output::setReportInterval(std::chrono::milliseconds every) {
  std::lock_guard lock(mu_);
  reportEvery_ = every;
}

void Output::setCallbackSilenceLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  silenceLimit_ = limit;
}

void Output::setFailedStopLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  failedStopLimit_ = limit;
}

Result<std::shared_ptr<Stream>> Output::Open(std::shared_ptr<Source> source, PCMFormat format) {
  auto opened = [&]() -> Result<std::shared_ptr<Stream>> {
    if (!source || format.SampleFormat != SampleFormatInt16 || format.SampleRate < 1 || format.Channels < 1 ||
        format.Channels > kMaxChannels) {
      return fail(errorf("formato PCM ASIO invalido: %+v", format));
    }
    std::lock_guard lock(mu_);
    return openLocked(std::move(source), format);
  }();
  if (!opened) log::printf("ASIO driver initialized: no; driver=%q error=%v", config_.DriverName, opened.error());
  return opened;
}

Result<std::shared_ptr<Stream>> Output::openLocked(std::shared_ptr<Source> source, PCMFormat format) {
  if (closed_) return fail(Error("salida ASIO cerrada"));
  if (stream_) return fail(Error("ASIO solo admite un stream de salida por proceso"));
  const std::string& name = config_.DriverName;

  // A driver that is missing, refuses what is asked or will not start is an output failure.
  auto opened = open_(name);
  if (!opened) return fail(outputFailure(opened.error()));
  std::unique_ptr<device> driver = std::move(*opened);
  // Every failure from here on closes the driver it opened.
  auto refuse = [&](Error err) -> Result<std::shared_ptr<Stream>> {
    (void)driver->Close();
    return fail(outputFailure(std::move(err)));
  };

  const auto [driverIn, driverOut] = driver->Channels();
  const std::int64_t channels = config_.Channels != 0 ? config_.Channels : format.Channels;
  if (channels < format.Channels || driverOut < channels) {
    return refuse(errorf("driver %q ofrece %d canales; PCM requiere %d y se solicitaron %d", name, driverOut,
                         format.Channels, channels));
  }

  const std::int64_t rate = config_.SampleRate != 0 ? config_.SampleRate : format.SampleRate;
  if (Error err = driver->CanSampleRate(static_cast<double>(rate))) {
    return refuse(errorf("driver ASIO %q no soporta %d Hz: %w", name, rate, err));
  }
  if (Error err = driver->SetSampleRate(static_cast<double>(rate))) {
    return refuse(errorf("configurar sample rate ASIO %d: %w", rate, err));
  }
  const double landed = driver->SampleRate();
  if (!(std::fabs(landed - static_cast<double>(rate)) <= 0.5)) {
    return refuse(errorf("el driver ASIO quedo en %.0f Hz; se solicitaron %d Hz", landed, rate));
  }

  const BufferSizes sizes = driver->BufferSizes();
  std::int64_t size = config_.BufferSize != 0 ? config_.BufferSize : sizes.Preferred;
  if (!acceptableBufferSize(size, sizes)) {
    Error refused = errorf("buffer ASIO %d no admitido por %q (min=%d max=%d preferido=%d granularidad=%d)", size, name,
                           sizes.Min, sizes.Max, sizes.Preferred, sizes.Granularity);
    // A size changed in the driver's own panel must not silence a venue for good: the stored one
    // gives way to the driver's, which it offers because it works.
    if (config_.BufferSize == 0 || !acceptableBufferSize(sizes.Preferred, sizes)) return refuse(std::move(refused));
    log::printf("%v", refused);
    log::printf("buffer ASIO %d no admitido por %q; se usa el preferido del driver (%d)", size, name, sizes.Preferred);
    refusedBuffer_ = size;
    fallbackBuffer_ = sizes.Preferred;
    size = sizes.Preferred;
  } else {
    refusedBuffer_.reset();
  }

  const bool fits = size <= std::numeric_limits<std::int64_t>::max() / config_.RingBlocks;
  const std::int64_t capacity = fits ? size * config_.RingBlocks : std::numeric_limits<std::int64_t>::max();
  if (!fits || capacity < size || !validRingCapacity(capacity, channels)) {
    return refuse(errorf("capacidad de ring buffer ASIO invalida: %d frames", capacity));
  }

  std::shared_ptr<stream> s(new stream());
  s->driverName_ = name;
  s->source_ = std::move(source);
  s->inputChannels_ = format.Channels;
  s->channels_ = static_cast<int>(channels);
  s->inputRate_ = format.SampleRate;
  s->outputRate_ = static_cast<int>(rate);
  s->bufferSize_ = size;
  s->ring_ = newFrameRing(static_cast<std::uint64_t>(capacity), static_cast<int>(channels));
  s->ctx_ = Context().withCancel();
  std::vector<int> outputs(static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i] = static_cast<int>(i);

  stream* raw = s.get();
  s->producer_ = std::thread([raw] { raw->produce(); });
  Error started = driver->StartWithBuffer(
      {}, outputs, size,
      [raw](std::span<const std::span<float>>, std::span<const std::span<float>> outs) { raw->callback(outs); });
  if (started) {
    s->ctx_.cancel();
    s->producer_.join();
    return refuse(errorf("iniciar driver ASIO %q: %w", name, started));
  }
  s->driver_ = std::move(driver);
  stream_ = s;

  log::line("Audio backend: ASIO");
  log::printf("ASIO driver: %s", name);
  log::printf("Sample rate: %d Hz (input PCM %d Hz)", rate, format.SampleRate);
  log::printf("Buffer size: %d frames", size);
  log::printf("Output channels: %d opened (%d available); input channels: %d", channels, driverOut, driverIn);
  log::printf("ASIO device output indices (zero-based): %v", outputs);
  log::printf("PCM delivered to asio.Output: sample=int16le interleaved=true input_channels=%d", format.Channels);
  log::line("Driver initialized: yes");
  const auto every = reportEvery_;
  s->reporter_ = std::thread([raw, every] { raw->report(every); });
  const auto limit = silenceLimit_.value_or(callbackSilenceLimit);
  const auto stopLimit = failedStopLimit_;
  s->watchdog_ = std::thread([raw, limit, stopLimit] { raw->watch(limit, stopLimit); });
  return std::shared_ptr<Stream>(s);
}

Error Output::Close() {
  std::shared_ptr<stream> s;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    s = std::move(stream_);
    if (s) return s->close();
  }
  return {};
}

// ---- stream ----

stream::~stream() { (void)close(); }

void stream::produce() {
  // The driver takes from the ring on its own schedule; this thread must refill it before it runs
  // dry, whatever else the machine is doing (a whole venue's songs loading at once, above all).
  base::raiseCurrentThreadForAudio();
  // A full ring is left alone for the time the driver takes to empty half of it, then filled again
  // in one go, a buffer at a time: each look is a wake-up of this thread, so one per buffer would
  // be hundreds a second. With room for eight buffers, four stay queued at the lowest point. The
  // converter reads its source a refill at a time (within reason), so that a refill is one read.
  const auto capacity = ring_->capacity();
  const auto refill = std::max<std::uint64_t>(capacity / 2, static_cast<std::uint64_t>(bufferSize_));
  const auto full = std::max<std::chrono::microseconds>(
      kIdleTick, std::chrono::microseconds(static_cast<std::int64_t>(refill) * 1000000 / std::max(outputRate_, 1)));
  const auto readFrames =
      std::max<std::uint64_t>(static_cast<std::uint64_t>(bufferSize_), std::min<std::uint64_t>(refill, 4096));
  auto converter =
      newPCMConverter(source_, inputChannels_, channels_, inputRate_, outputRate_, static_cast<int>(readFrames));
  const auto ch = static_cast<std::size_t>(channels_);
  std::vector<std::int16_t> block(static_cast<std::size_t>(bufferSize_) * ch);
  while (!ctx_.done()) {
    if (state_.load() == kPaused) {
      wait(ctx_, kIdleTick);
      continue;
    }
    const std::uint64_t free = ring_->Free();
    if (free == 0) {
      becomeAudible();
      wait(ctx_, full);
      continue;
    }
    const std::size_t frames =
        static_cast<std::size_t>(std::min<std::uint64_t>(free, static_cast<std::uint64_t>(bufferSize_)));
    auto [made, err] = converter->ReadFrames(std::span<std::int16_t>(block.data(), frames * ch));
    // This write fills the ring, or is the last one: the stream may sound from now on. Said before
    // the frames are published, so whoever sees them buffered finds the stream audible.
    if (made == free || err) becomeAudible();
    if (made > 0) {
      const std::uint64_t written = ring_->Write(std::span<const std::int16_t>(block.data(), made * ch));
      producerFrames_.fetch_add(written);
      if (written < made) setError(overflowError());
    }
    if (err) {
      if (!isEndOfStream(err) && !ctx_.done()) setError(errorf("leer PCM para ASIO: %w", err));
      break;
    }
  }
  producerDone_.store(true);
}

void stream::report(std::chrono::milliseconds every) {
  while (wait(ctx_, every)) {
    const StreamDiagnostics d = Diagnostics();
    if (failed()) {
      // Counters frozen by a dead driver would read as an output that is fine but idle.
      log::printf(
          "ASIO output stopped: driver=%q callback_calls=%d; no further activity lines until the engine restarts",
          d.Driver, d.CallbackCalls);
      return;
    }
    log::printf(
        "ASIO activity: driver=%q input_rate=%d output_rate=%d input_channels=%d output_channels=%d buffer_size=%d "
        "pcm_producer_frames=%d callback_calls=%d callback_frames=%d pcm_frames_consumed=%d underrun_callbacks=%d "
        "overflow_frames=%d ring_buffered_frames=%d nonzero_samples_per_channel=%v",
        d.Driver, d.InputRate, d.OutputRate, d.InputChannels, d.OutputChannels, d.BufferSize, d.ProducerFrames,
        d.CallbackCalls, d.CallbackFrames, d.ConsumedFrames, d.UnderrunCalls, d.OverflowFrames, d.BufferedFrames,
        d.NonzeroSamples);
  }
}

void stream::watch(std::chrono::milliseconds limit, std::chrono::milliseconds stopLimit) {
  using namespace std::chrono_literals;
  // A tenth of the limit keeps the notice prompt; a reset request is noticed as soon.
  const auto tick = limit > 0ms ? std::clamp<std::chrono::milliseconds>(limit / 10, 5ms, 100ms) : 100ms;
  silenceWatch silence(silenceWatch::Clock::now(), std::max<std::chrono::milliseconds>(limit / 2, 3 * tick));
  for (;;) {
    {
      // Woken at once by a failure that someone else noticed (the producer, a zone asking Err).
      std::unique_lock lock(stateMu_);
      if (failedCv_.wait_for(lock, ctx_.token(), tick, [&] { return !err_.ok(); })) break;
      if (ctx_.done()) return;
    }
    if (driver_->ResetRequested()) setError(resetError());
    const auto quiet = silence.observe(callbackCalls_.load(std::memory_order_relaxed), silenceWatch::Clock::now());
    if (limit > 0ms && quiet >= limit) {
      setError(outputFailure(
          errorf("el driver ASIO dejo de llamar al callback durante %d ms; reinicia el Engine para recuperar la "
                 "salida",
                 limit.count())));
    }
  }
  stopFailedDriver(stopLimit);
}

void stream::stopFailedDriver(std::chrono::milliseconds limit) {
  // The stop runs on the driver's own thread like every control call; waiting for it from a
  // helper lets a driver that hangs in its stop be reported instead of holding this thread.
  struct outcome {
    std::mutex mu;  // guards done and err
    std::condition_variable cv;
    bool done = false;
    Error err;
  };
  auto result = std::make_shared<outcome>();
  device* driver = driver_.get();
  stopper_ = std::thread([driver, result] {
    Error err = driver->Stop();
    std::lock_guard lock(result->mu);
    result->err = std::move(err);
    result->done = true;
    result->cv.notify_all();
  });
  std::unique_lock lock(result->mu);
  if (!result->cv.wait_for(lock, limit, [&] { return result->done; })) {
    log::printf("ASIO driver did not stop within %d ms after the failure: driver=%q; its output stays silent",
                limit.count(), driverName_);
  } else if (result->err) {
    log::printf("ASIO driver refused to stop after the failure: driver=%q error=%v", driverName_, result->err);
  } else {
    log::printf("ASIO driver stopped after the failure: driver=%q; buffers released", driverName_);
  }
}

void stream::callback(std::span<const std::span<float>> outputs) {
  std::size_t frames = 0;
  for (const auto& out : outputs) frames = std::max(frames, out.size());
  callbackCalls_.fetch_add(1, std::memory_order_relaxed);
  callbackFrames_.fetch_add(frames, std::memory_order_relaxed);
  if (dead_.load(std::memory_order_acquire) || state_.load(std::memory_order_relaxed) != kAudible) {
    for (const auto& out : outputs) std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const PlanarRead read = ring_->ReadPlanarCount(outputs, volume_.load(std::memory_order_relaxed));
  consumedFrames_.fetch_add(read.frames, std::memory_order_relaxed);
  const std::size_t counted = std::min<std::size_t>(outputs.size(), kMaxChannels);
  for (std::size_t c = 0; c < counted; ++c) {
    std::uint64_t nonzero = 0;
    for (float v : outputs[c]) nonzero += v != 0.0f ? 1u : 0u;
    if (nonzero != 0) nonzeroSamples_[c].fetch_add(nonzero, std::memory_order_relaxed);
  }
  if (read.underrun) underruns_.fetch_add(1, std::memory_order_relaxed);
}

void stream::Play() {
  int paused = kPaused;
  state_.compare_exchange_strong(paused, kStarting);  // an audible or starting stream stays so
}

void stream::Pause() { state_.store(kPaused); }

void stream::becomeAudible() {
  int starting = kStarting;
  state_.compare_exchange_strong(starting, kAudible);  // fails when paused meanwhile
}

bool stream::IsPlaying() { return state_.load() != kPaused && (!producerDone_.load() || ring_->Available() > 0); }

void stream::SetVolume(double volume) {
  if (std::isnan(volume) || volume < 0) volume = 0;
  if (volume > 1) volume = 1;
  volume_.store(static_cast<float>(volume));
}

void stream::setError(Error err) {
  {
    std::lock_guard lock(stateMu_);
    if (err_) return;
    err_ = err;
    dead_.store(true, std::memory_order_release);
  }
  failedCv_.notify_all();
  // Every zone on the stream shows it, but the log is where a technician looks first.
  log::printf("ASIO stream failed: driver=%q error=%v", driverName_, err);
}

bool stream::failed() {
  std::lock_guard lock(stateMu_);
  return !err_.ok();
}

Error stream::Err() {
  if (driver_ && driver_->ResetRequested()) setError(resetError());
  std::lock_guard lock(stateMu_);
  return err_;
}

StreamDiagnostics stream::Diagnostics() const {
  StreamDiagnostics d;
  d.Driver = driverName_;
  d.InputRate = inputRate_;
  d.OutputRate = outputRate_;
  d.InputChannels = inputChannels_;
  d.OutputChannels = channels_;
  d.BufferSize = bufferSize_;
  d.ProducerFrames = producerFrames_.load();
  d.CallbackCalls = callbackCalls_.load();
  d.CallbackFrames = callbackFrames_.load();
  d.ConsumedFrames = consumedFrames_.load();
  d.UnderrunCalls = underruns_.load();
  d.OverflowFrames = ring_->OverflowFrames();
  d.BufferedFrames = ring_->Available();
  const auto n = static_cast<std::size_t>(std::min(channels_, kMaxChannels));
  d.NonzeroSamples.reserve(n);
  for (std::size_t c = 0; c < n; ++c) d.NonzeroSamples.push_back(nonzeroSamples_[c].load());
  return d;
}

Error stream::close() {
  std::call_once(closeOnce_, [this] {
    state_.store(kPaused);
    ctx_.cancel();
    Error stopErr = driver_ ? driver_->Stop() : Error{};
    if (producer_.joinable()) producer_.join();
    if (watchdog_.joinable()) watchdog_.join();
    if (stopper_.joinable()) stopper_.join();
    Error closeErr = driver_ ? driver_->Close() : Error{};
    if (reporter_.joinable()) reporter_.join();
    closeErr_ = errors::join(stopErr, closeErr);
  });
  return closeErr_;
}

}  // namespace lirato::audio::asio
