#pragma once
// The zone router: gives every zone its own Output and feeds one backend.
//
// Routed mode (zones own one or two physical channels): the router opens a single multi-channel
// stream on the backend with itself as the source and builds every output frame from the
// playing zones, each zone's samples scaled by its volume into its own channels, silence
// everywhere else. Direct mode (no zone has channels): each zone's Open goes straight to the
// backend, which mixes by itself. The first Open fixes the mode.
//
// Frames are rendered in blocks of at most 5 ms (and never more than the backend asked for),
// one source read per playing zone per block instead of one per frame. The samples are the
// same as rendering frame by frame; a pause, a volume change or a new feed takes effect at the
// next block.
//
// Lock order: backendMu → controlMu → mu, and readMu → mu. The backend's own Open and Play are
// called without mu, because the backend may call Read (which needs mu) from its thread at
// any time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/output.hpp"
#include "audio/pcm.hpp"
#include "base/error.hpp"

namespace lirato::audio::mixer {

inline constexpr int kMaxChannel = 64;

struct Route {
  std::string ZoneID;
  std::vector<int> Channels;  // 1-based output channel numbers
};

class Router;

// Scales one sample by a gain in [0, 1]: the product in double precision, rounded to the
// nearest integer with halves away from zero, limited to the 16-bit range.
std::int16_t scale(int sample, double volume);

class Router : public Source, public std::enable_shared_from_this<Router> {
 public:
  // `backend` receives every stream; it may be null (then every Open fails).
  static std::shared_ptr<Router> create(std::shared_ptr<Output> backend);

  // The Output a zone's player opens on.
  std::shared_ptr<Output> OutputForZone(const std::string& zoneID);

  Error Configure(const std::vector<Route>& routes);

  // The PCM source handed to the backend in routed mode: always fills the whole buffer and
  // never ends (silence while nothing plays). Allocates nothing and blocks only on readMu/mu.
  ReadResult Read(std::span<std::byte> buf) override;

  Error Close();

  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

 private:
  struct feed;
  class zoneOutput;
  class zoneStream;
  class weakSource;

  explicit Router(std::shared_ptr<Output> backend);

  Result<std::shared_ptr<Stream>> openZone(const std::string& zoneID, std::shared_ptr<Source> source,
                                           PCMFormat format);
  // Renders `frames` frames into pending; mu held.
  void renderBlock(std::size_t frames);

  std::shared_ptr<Output> backend_;

  std::mutex backendMu_;  // serialises Configure, Open and Close against each other
  std::mutex controlMu_;  // serialises starting the backend stream (zone Play) against Close
  std::mutex readMu_;     // serialises the backend's reads
  std::mutex mu_;         // guards every field below

  std::map<std::string, std::vector<int>> routes_;      // current routing; empty when direct
  std::map<std::string, std::shared_ptr<feed>> feeds_;  // latest source opened per routed zone
  int maxChannels_ = 0;                                 // highest routed channel; backend channels
  bool routed_ = false;
  bool directOpened_ = false;
  bool closed_ = false;
  std::shared_ptr<Stream> output_;  // the single backend stream of routed mode
  PCMFormat format_{};              // format of output_
  std::vector<std::byte> pending_;  // rendered output frames, room for one block
  std::size_t pendingLen_ = 0;      // bytes of pending_ rendered
  std::size_t pendingAt_ = 0;       // bytes of pending_ already handed out
  std::size_t blockFrames_ = 0;     // most frames rendered at once (5 ms of output)
  std::vector<std::byte> scratch_;  // one block of one zone's input frames
  // Frames rendered so far: the clock of the zones' level meters, read without mu.
  std::atomic<std::uint64_t> rendered_{0};
};

// The router over `backend`, with no routes.
inline std::shared_ptr<Router> New(std::shared_ptr<Output> backend) { return Router::create(std::move(backend)); }

}  // namespace lirato::audio::mixer
