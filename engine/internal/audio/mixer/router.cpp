#include "audio/mixer/router.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "audio/level.hpp"
#include "base/format.hpp"

namespace lirato::audio::mixer {

std::int16_t scale(int sample, double volume) {
  double v = std::round(static_cast<double>(sample) * volume);  // halves away from zero
  if (v < -32768.0) return -32768;
  if (v > 32767.0) return 32767;
  return static_cast<std::int16_t>(v);
}

namespace {

Error closedError() { return Error("router de audio cerrado"); }
Error noBackendError() { return Error("backend de audio no configurado"); }

inline std::int16_t loadSample(const std::byte* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                                              (std::to_integer<unsigned>(p[1]) << 8)));
}

inline void storeSample(std::byte* p, std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<std::byte>(u & 0xff);
  p[1] = static_cast<std::byte>(u >> 8);
}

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

  const PCMFormat wanted{format.SampleRate, maxChannels_, format.SampleFormat};
  if (output_) {
    if (format_.SampleRate == wanted.SampleRate && format_.SampleFormat == wanted.SampleFormat) {
      return std::make_shared<zoneStream>(shared_from_this(), f);
    }
    return fail(errorf("formato PCM incompatible con el backend activo: requerido %+v, activo %+v", wanted, format_));
  }

  // The first routed Open opens the one backend stream. Its buffers are sized here, once, so
  // that reading never allocates.
  blockFrames_ = static_cast<std::size_t>(std::max(1, wanted.SampleRate / 200));
  pending_.assign(blockFrames_ * wanted.frameBytes(), std::byte{0});
  pendingLen_ = 0;
  pendingAt_ = 0;
  scratch_.assign(blockFrames_ * 4, std::byte{0});
  format_ = wanted;
  lock.unlock();

  auto dropFeed = [&] {
    std::lock_guard relock(mu_);
    if (auto it = feeds_.find(zoneID); it != feeds_.end() && it->second == f) feeds_.erase(it);
    pending_.clear();
    pendingLen_ = pendingAt_ = 0;
    scratch_.clear();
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
    std::memcpy(buf.data() + at, pending_.data() + pendingAt_, n);
    pendingAt_ += n;
    at += n;
  }
  return {buf.size(), {}};
}

void Router::renderBlock(std::size_t frames) {
  const std::size_t outFrameBytes = format_.frameBytes();
  pendingLen_ = frames * outFrameBytes;
  pendingAt_ = 0;
  std::memset(pending_.data(), 0, pendingLen_);
  const std::uint64_t clock = rendered_.load(std::memory_order_relaxed);
  rendered_.store(clock + frames, std::memory_order_relaxed);

  for (auto& [zoneID, f] : feeds_) {
    if (!f->playing || f->finished) continue;
    auto route = routes_.find(zoneID);
    if (route == routes_.end()) continue;
    const std::vector<int>& channels = route->second;

    const bool stereo = f->format.Channels == 2;
    const std::size_t inFrameBytes = stereo ? 4 : 2;
    ReadResult r = readAtLeast(*f->source, std::span(scratch_.data(), frames * inFrameBytes), frames * inFrameBytes);
    const std::size_t got = std::min(frames, r.count / inFrameBytes);
    if (r.err) {
      // Whole frames followed by the end are a clean end; only a frame cut in half is a fault.
      Error err = r.err;
      if (errors::is(err, unexpectedEndOfStream()) && r.count % inFrameBytes == 0) err = endOfStream();
      f->playing = false;
      f->finished = true;
      if (!isEndOfStream(err)) f->err = err;
    }

    const double volume = f->volume;
    const std::byte* in = scratch_.data();
    std::byte* out = pending_.data();
    const std::size_t first = static_cast<std::size_t>(channels[0] - 1) * 2;
    int peak = 0;  // of the samples written, as |v| of a 16-bit v
    if (channels.size() == 1) {
      for (std::size_t i = 0; i < got; ++i, in += inFrameBytes, out += outFrameBytes) {
        const int left = loadSample(in);
        const int right = stereo ? loadSample(in + 2) : left;
        const std::int16_t v = scale((left + right) / 2, volume);
        storeSample(out + first, v);
        peak = std::max(peak, std::abs(int{v}));
      }
    } else {
      const std::size_t second = static_cast<std::size_t>(channels[1] - 1) * 2;
      for (std::size_t i = 0; i < got; ++i, in += inFrameBytes, out += outFrameBytes) {
        const int left = loadSample(in);
        const int right = stereo ? loadSample(in + 2) : left;
        const std::int16_t l = scale(left, volume), rt = scale(right, volume);
        storeSample(out + first, l);
        storeSample(out + second, rt);
        peak = std::max({peak, std::abs(int{l}), std::abs(int{rt})});
      }
    }
    f->meter.observe(LevelMeter::fromSample(peak), clock);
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
