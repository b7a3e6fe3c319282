#pragma once
// The zone router: gives every zone its own Output and feeds one backend.
//
// Routed mode (zones own one or two physical channels): the router opens a single multi-channel
// stream on the backend with itself as the source and builds every output frame from the
// playing zones, each zone's samples scaled by its volume into its own channels, silence
// everywhere else. Direct mode (no zone has channels): each zone's Open goes straight to the
// backend, which mixes by itself. The first Open fixes the mode.
//
// Frames are rendered in blocks of at most 20 ms (and never more than the backend asked for),
// one source read per playing zone per block instead of one per frame: the backend asks for
// several buffers at once, and each read of a zone's decoder has a cost of its own. The samples are the
// same as rendering frame by frame; a pause, a volume change or a new feed takes effect at the
// next block. What a block needs of the routes and feeds (which feed, which channels) is worked
// out when they change, not per block, and a block clears only the channels that stopped
// sounding, not the whole frame.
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

// scale() over `n` samples at once, `out[i] = scale(in[i], volume)` for each (in and out may be
// the same); the largest |out[i]|, or 0 when n is 0. Written so that the compiler turns it into
// vector instructions.
int scaleSamples(const std::int16_t* in, std::int16_t* out, std::size_t n, double volume);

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
  // Rebuilds render_ from routes_ and feeds_; mu held. Called whenever either changes.
  void rebuildRenderList();

  // A feed as rendering needs it: the feed and the sample offsets of its channels in a frame.
  struct renderSlot {
    feed* f = nullptr;
    std::size_t first = 0, second = 0;  // sample offsets in a frame; second unused for one channel
    bool oneChannel = false;
    std::uint64_t mask = 0;  // its channels as bits (bit c − 1 for channel c)
  };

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
  // Rendered output frames, room for one block, as the 16-bit little-endian samples they are
  // handed out as.
  std::vector<std::int16_t> pending_;
  std::size_t pendingLen_ = 0;         // bytes of pending_ rendered
  std::size_t pendingAt_ = 0;          // bytes of pending_ already handed out
  std::size_t blockFrames_ = 0;        // most frames rendered at once (20 ms of output)
  std::vector<std::int16_t> scratch_;  // one block of one zone's input frames
  std::vector<std::int16_t> scaled_;   // the same after its volume
  std::vector<renderSlot> render_;     // every routed zone that has a feed, from routes_ and feeds_
  std::uint64_t sounding_ = 0;         // channels of pending_ that may hold non-zero samples
  // Frames rendered so far: the clock of the zones' level meters, read without mu.
  std::atomic<std::uint64_t> rendered_{0};
};

// The router over `backend`, with no routes.
inline std::shared_ptr<Router> New(std::shared_ptr<Output> backend) { return Router::create(std::move(backend)); }

}  // namespace lirato::audio::mixer
