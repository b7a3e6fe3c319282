#include "audio/mixer/router.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "audio/level.hpp"
#include "audio/rounding.hpp"
#include "base/format.hpp"

namespace lirato::audio::mixer {

std::int16_t scale(int sample, double volume) { return roundToSample(static_cast<double>(sample) * volume); }

#if LIRATO_AVX2_SAMPLES
namespace {
// scaleSamples eight at a time while eight are left; how many it did, and their peak.
LIRATO_TARGET_AVX2 std::size_t scaleSamplesAVX2(const std::int16_t* in, std::int16_t* out, std::size_t n, double volume,
                                                int& peak) {
  const __m256d gain = _mm256_set1_pd(volume);
  __m128i loudest = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));  // before anything is stored
    const __m256d lo = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(s));
    const __m256d hi = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(s, s)));
    const __m128i a = avx2::roundToSample(_mm256_mul_pd(lo, gain));
    const __m128i b = avx2::roundToSample(_mm256_mul_pd(hi, gain));
    avx2::storeSamples(a, b, out + i);
    loudest = _mm_max_epi32(loudest, _mm_max_epi32(_mm_abs_epi32(a), _mm_abs_epi32(b)));
  }
  alignas(16) int lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), loudest);
  for (int v : lanes) peak = v > peak ? v : peak;
  return i;
}
}  // namespace
#endif

int scaleSamples(const std::int16_t* in, std::int16_t* out, std::size_t n, double volume) {
  int peak = 0;
  if (volume == 1.0) {
    // s × 1.0 is s, always within 16 bits: nothing to round or limit.
    for (std::size_t i = 0; i < n; ++i) {
      const int v = in[i];
      out[i] = static_cast<std::int16_t>(v);
      const int magnitude = v < 0 ? -v : v;
      peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
  }
  std::size_t i = 0;
#if LIRATO_AVX2_SAMPLES
  if (avx2::available()) i = scaleSamplesAVX2(in, out, n, volume, peak);
#endif
#if LIRATO_SSE2_SAMPLES
  // Four samples at a time; the peak is taken from the rounded values, which are whole numbers.
  const __m128d gain = _mm_set1_pd(volume);
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  __m128d loudest = _mm_setzero_pd();
  for (; i + 4 <= n; i += 4) {  // what is left after the AVX2 loop, or everything without AVX2
    __m128d lo, hi;
    sse2::loadSamples(in + i, lo, hi);
    lo = sse2::roundToSample(_mm_mul_pd(lo, gain));
    hi = sse2::roundToSample(_mm_mul_pd(hi, gain));
    sse2::storeSamples(lo, hi, out + i);
    loudest = _mm_max_pd(loudest, _mm_max_pd(_mm_and_pd(lo, absMask), _mm_and_pd(hi, absMask)));
  }
  double pair[2];
  _mm_storeu_pd(pair, loudest);
  const int sseLoudest = static_cast<int>(pair[0] > pair[1] ? pair[0] : pair[1]);
  peak = sseLoudest > peak ? sseLoudest : peak;
#endif
  for (; i < n; ++i) {
    out[i] = scale(in[i], volume);
    const int magnitude = out[i] < 0 ? -int{out[i]} : int{out[i]};
    peak = magnitude > peak ? magnitude : peak;
  }
  return peak;
}

namespace {

Error closedError() { return Error("router de audio cerrado"); }
Error noBackendError() { return Error("backend de audio no configurado"); }

bool validZoneFormat(const std::shared_ptr<Source>& source, const PCMFormat& f) {
  return source && f.SampleRate >= 1 && (f.Channels == 1 || f.Channels == 2) && f.SampleFormat == SampleFormatInt16;
}

}  // namespace

// One routed zone's stream: its source and what the player set on it. Guarded by the router's mu.
struct Router::feed {
  explicit feed(int rate) : meter(rate) {}
  std::string zoneID;
  std::shared_ptr<Source> source;
  PCMFormat format;
  bool playing = false;
  bool finished = false;
  double volume = 1.0;
  Error err;
  LevelMeter meter;  // the zone's samples as written into its channels
};

class Router::zoneOutput : public Output {
 public:
  zoneOutput(std::shared_ptr<Router> router, std::string zoneID) : router_(std::move(router)), zoneID_(std::move(zoneID)) {}
  Result<std::shared_ptr<Stream>> Open(std::shared_ptr<Source> source, PCMFormat format) override {
    return router_->openZone(zoneID_, std::move(source), format);
  }

 private:
  std::shared_ptr<Router> router_;
  std::string zoneID_;
};

class Router::zoneStream : public Stream, public LevelSource {
 public:
  zoneStream(std::shared_ptr<Router> router, std::shared_ptr<feed> f) : router_(std::move(router)), feed_(std::move(f)) {}

  void Play() override {
    Router& r = *router_;
    std::lock_guard control(r.controlMu_);
    std::shared_ptr<Stream> out;
    {
      std::lock_guard lock(r.mu_);
      if (r.closed_ || feed_->finished) return;
      feed_->playing = true;
      out = r.output_;
    }
    if (out) out->Play();
  }

  void Pause() override {
    std::lock_guard lock(router_->mu_);
    feed_->playing = false;
  }

  bool IsPlaying() override {
    std::lock_guard lock(router_->mu_);
    return !router_->closed_ && feed_->playing && !feed_->finished;
  }

  Error Err() override {
    Error err;
    std::shared_ptr<Stream> out;
    {
      std::lock_guard lock(router_->mu_);
      err = feed_->err;
      out = router_->output_;
    }
    return errors::join(std::move(err), out ? out->Err() : Error{});
  }

  void SetVolume(double volume) override {
    if (std::isnan(volume) || volume < 0) volume = 0;
    if (volume > 1) volume = 1;
    std::lock_guard lock(router_->mu_);
    feed_->volume = volume;
  }

  std::optional<double> LevelDBFS() override {
    return LevelMeter::dbfs(feed_->meter.peak(router_->rendered_.load(std::memory_order_relaxed)));
  }

 private:
  std::shared_ptr<Router> router_;
  std::shared_ptr<feed> feed_;
};

// What the backend stream holds as its source. The router holds that stream, so a strong
// reference back would keep both alive forever.
class Router::weakSource : public Source {
 public:
  explicit weakSource(std::weak_ptr<Router> router) : router_(std::move(router)) {}
  ReadResult Read(std::span<std::byte> buf) override {
    if (buf.empty()) return {};
    std::shared_ptr<Router> r = router_.lock();
    if (!r) return {0, Error("router PCM no inicializado")};
    return r->Read(buf);
  }

 private:
  std::weak_ptr<Router> router_;
};

Router::Router(std::shared_ptr<Output> backend) : backend_(std::move(backend)) {}

std::shared_ptr<Router> Router::create(std::shared_ptr<Output> backend) {
  return std::shared_ptr<Router>(new Router(std::move(backend)));
}

std::shared_ptr<Output> Router::OutputForZone(const std::string& zoneID) {
  return std::make_shared<zoneOutput>(shared_from_this(), zoneID);
}

Error Router::Configure(const std::vector<Route>& routes) {
  if (!routes.empty() && IsSharedStereo(backend_)) {
    return Error("Oto no admite ruteo fisico; use salida compartida sin asignaciones de canales");
  }
  std::map<std::string, std::vector<int>> next;
  std::map<int, std::string> owners;
  int highest = 0;
  for (const Route& route : routes) {
    if (route.ZoneID.empty() || route.Channels.empty() || route.Channels.size() > 2) {
      return errorf("ruta invalida para zona %q: se requiere uno o dos canales", route.ZoneID);
    }
    if (next.contains(route.ZoneID)) return errorf("ruta duplicada para zona %q", route.ZoneID);
    for (int ch : route.Channels) {
      if (ch < 1 || ch > kMaxChannel) return errorf("canal %d fuera del rango 1-%d", ch, kMaxChannel);
      auto [it, fresh] = owners.emplace(ch, route.ZoneID);
      if (!fresh) return errorf("canal %d asignado a las zonas %q y %q", ch, it->second, route.ZoneID);
      highest = std::max(highest, ch);
    }
    next.emplace(route.ZoneID, route.Channels);
  }

  std::lock_guard backendLock(backendMu_);
  std::lock_guard lock(mu_);
  if (closed_) return closedError();
  if (!next.empty() && directOpened_) {
    return Error("no se puede activar routing despues de abrir una salida directa");
  }
  if (output_) {
    if (!next.empty() && highest != format_.Channels) {
      return Error("no se puede cambiar la cantidad de canales despues de abrir el backend");
    }
    // The open stream's channel count stays; rendering keeps filling whole frames of it.
    if (next.empty()) highest = format_.Channels;
  }
  routed_ = !next.empty();
  routes_ = std::move(next);
  maxChannels_ = highest;
  rebuildRenderList();
  return {};
}

Result<std::shared_ptr<Stream>> Router::openZone(const std::string& zoneID, std::shared_ptr<Source> source,
                                                 PCMFormat format) {
  if (!validZoneFormat(source, format)) return fail(errorf("formato PCM de zona invalido: %+v", format));

  std::lock_guard backendLock(backendMu_);
  std::unique_lock lock(mu_);
  if (closed_) return fail(closedError());

  if (!routed_) {
    directOpened_ = true;
    lock.unlock();
    if (!backend_) return fail(noBackendError());
    return backend_->Open(std::move(source), format);
  }

  if (!routes_.contains(zoneID)) return fail(errorf("zona %q sin canales de salida", zoneID));
  auto f = std::make_shared<feed>(format.SampleRate);
  f->zoneID = zoneID;
  f->source = std::move(source);
  f->format = format;
  if (auto old = feeds_.find(zoneID); old != feeds_.end()) {
    old->second->playing = false;
    old->second->finished = true;
  }
  feeds_[zoneID] = f;
  rebuildRenderList();

  const PCMFormat wanted{format.SampleRate, maxChannels_, format.SampleFormat};
  if (output_) {
    if (format_.SampleRate == wanted.SampleRate && format_.SampleFormat == wanted.SampleFormat) {
      return std::make_shared<zoneStream>(shared_from_this(), f);
    }
    return fail(errorf("formato PCM incompatible con el backend activo: requerido %+v, activo %+v", wanted, format_));
  }

  // The first routed Open opens the one backend stream. Its buffers are sized here, once, so
  // that reading never allocates.
  blockFrames_ = static_cast<std::size_t>(std::max(1, wanted.SampleRate / 50));
  pending_.assign(blockFrames_ * static_cast<std::size_t>(wanted.Channels), 0);
  pendingLen_ = 0;
  pendingAt_ = 0;
  sounding_ = 0;
  scratch_.assign(blockFrames_ * 2, 0);
  scaled_.assign(blockFrames_ * 2, 0);
  format_ = wanted;
  lock.unlock();

  auto dropFeed = [&] {
    std::lock_guard relock(mu_);
    if (auto it = feeds_.find(zoneID); it != feeds_.end() && it->second == f) feeds_.erase(it);
    rebuildRenderList();
    pending_.clear();
    pendingLen_ = pendingAt_ = 0;
    scratch_.clear();
    scaled_.clear();
    format_ = {};
  };
  if (!backend_) {
    dropFeed();
    return fail(noBackendError());
  }
  auto opened = backend_->Open(std::make_shared<weakSource>(weak_from_this()), wanted);
  if (!opened) {
    dropFeed();
    return fail(opened.error());
  }
  {
    std::lock_guard relock(mu_);
    output_ = *opened;
  }
  // Left paused: the first zone Play starts it.
  return std::make_shared<zoneStream>(shared_from_this(), f);
}

ReadResult Router::Read(std::span<std::byte> buf) {
  if (buf.empty()) return {};
  std::lock_guard readLock(readMu_);
  std::size_t at = 0;
  while (at < buf.size()) {
    std::lock_guard lock(mu_);
    if (closed_ && at == 0) return {0, Error("router PCM no inicializado")};
    if (pending_.empty()) return {at, Error("router PCM no inicializado")};
    if (pendingAt_ == pendingLen_) {
      // Render no further ahead than this read needs, so sources are consumed as they are heard.
      const std::size_t frameBytes = format_.frameBytes();
      const std::size_t wantFrames = (buf.size() - at + frameBytes - 1) / frameBytes;
      renderBlock(std::min(wantFrames, blockFrames_));
    }
    const std::size_t n = std::min(buf.size() - at, pendingLen_ - pendingAt_);
    std::memcpy(buf.data() + at, reinterpret_cast<const std::byte*>(pending_.data()) + pendingAt_, n);
    pendingAt_ += n;
    at += n;
  }
  return {buf.size(), {}};
}

void Router::rebuildRenderList() {
  render_.clear();
  for (const auto& [zoneID, f] : feeds_) {
    const auto route = routes_.find(zoneID);
    if (route == routes_.end()) continue;  // a zone that lost its route is no longer rendered
    const std::vector<int>& channels = route->second;
    renderSlot slot;
    slot.f = f.get();
    slot.oneChannel = channels.size() == 1;
    slot.first = static_cast<std::size_t>(channels[0] - 1);
    slot.second = slot.oneChannel ? slot.first : static_cast<std::size_t>(channels[1] - 1);
    slot.mask = (std::uint64_t{1} << slot.first) | (std::uint64_t{1} << slot.second);
    render_.push_back(slot);
  }
}

void Router::renderBlock(std::size_t frames) {
  const auto channels = static_cast<std::size_t>(format_.Channels);
  pendingLen_ = frames * channels * 2;
  pendingAt_ = 0;
  const std::uint64_t clock = rendered_.load(std::memory_order_relaxed);
  rendered_.store(clock + frames, std::memory_order_relaxed);

  // Every channel of a zone that plays is written in full below. Only when a channel that
  // sounded stops sounding does the block need clearing; then it is cleared once, and stays
  // silent from then on without another pass.
  std::uint64_t now = 0;
  for (const renderSlot& slot : render_) {
    if (slot.f->playing && !slot.f->finished) now |= slot.mask;
  }
  if ((sounding_ & ~now) != 0) {
    std::fill(pending_.begin(), pending_.end(), std::int16_t{0});
    sounding_ = 0;
  }
  sounding_ |= now;

  for (const renderSlot& slot : render_) {
    feed& f = *slot.f;
    if (!f.playing || f.finished) continue;

    const bool stereo = f.format.Channels == 2;
    const std::size_t inSamples = stereo ? 2 : 1;
    const std::size_t inFrameBytes = inSamples * 2;
    const auto in = std::as_writable_bytes(std::span(scratch_.data(), frames * inSamples));
    ReadResult r = readAtLeast(*f.source, in, in.size());
    const std::size_t got = std::min(frames, r.count / inFrameBytes);
    if (r.err) {
      // Whole frames followed by the end are a clean end; only a frame cut in half is a fault.
      Error err = r.err;
      if (errors::is(err, unexpectedEndOfStream()) && r.count % inFrameBytes == 0) err = endOfStream();
      f.playing = false;
      f.finished = true;
      if (!isEndOfStream(err)) f.err = err;
    }
    littleEndian(scratch_.data(), got * inSamples);

    std::int16_t* out = pending_.data();
    const std::int16_t* scaled = scaled_.data();
    int peak = 0;  // of the samples written, as |v| of a 16-bit v
    if (slot.oneChannel) {
      // (left + right) / 2, the sum in 32 bits and the halving toward zero; a mono source's
      // right is its left, which leaves the sample as it is.
      if (stereo) {
        for (std::size_t i = 0; i < got; ++i) {
          scaled_[i] = static_cast<std::int16_t>((int{scratch_[2 * i]} + int{scratch_[2 * i + 1]}) / 2);
        }
        peak = scaleSamples(scaled_.data(), scaled_.data(), got, f.volume);
      } else {
        peak = scaleSamples(scratch_.data(), scaled_.data(), got, f.volume);
      }
      for (std::size_t i = 0; i < got; ++i) out[i * channels + slot.first] = littleEndian(scaled[i]);
    } else if (stereo) {
      peak = scaleSamples(scratch_.data(), scaled_.data(), 2 * got, f.volume);
      for (std::size_t i = 0; i < got; ++i) {
        out[i * channels + slot.first] = littleEndian(scaled[2 * i]);
        out[i * channels + slot.second] = littleEndian(scaled[2 * i + 1]);
      }
    } else {
      peak = scaleSamples(scratch_.data(), scaled_.data(), got, f.volume);
      for (std::size_t i = 0; i < got; ++i) {
        out[i * channels + slot.first] = littleEndian(scaled[i]);
        out[i * channels + slot.second] = littleEndian(scaled[i]);
      }
    }
    // A zone that ended inside the block is silent for the rest of it.
    for (std::size_t i = got; i < frames; ++i) {
      out[i * channels + slot.first] = 0;
      out[i * channels + slot.second] = 0;
    }
    f.meter.observe(LevelMeter::fromSample(peak), clock);
  }
}

Error Router::Close() {
  std::lock_guard backendLock(backendMu_);
  std::lock_guard control(controlMu_);
  std::shared_ptr<Stream> out;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    out = output_;
  }
  // The backend stream stops first and its faults are taken while the router still serves it:
  // a read its audio thread makes while the router closes is refused, and that refusal is the
  // router's own doing, not a fault of the stream. (No zone can start it again meanwhile: a
  // zone's Play takes controlMu_.)
  Error streamErr;
  if (out) {
    out->Pause();
    streamErr = out->Err();
  }
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& [zoneID, f] : feeds_) f->playing = false;
  }
  Error closeErr = backend_ ? closeIfCloser(*backend_) : Error{};
  return errors::join(std::move(streamErr), std::move(closeErr));
}

}  // namespace lirato::audio::mixer
