#pragma once
// The zone player: one song at a time for one zone. Told to play a verified HTTPS address, it
// loads the song in the background (download, digest, decoding), keeps the zone silent while
// loading, then opens a stream on its Output and plays it. Reading its state is also what
// notices a song that ended or failed and releases it.
//
// Every load has a generation number; a load's results count only while the generation is
// unchanged, so a newer PlayVerified or a Stop supersedes a running load and a result that still
// arrives is closed and ignored.
//
// Lock order: the zone's lock (zone manager), then the player's mu, then the output's locks.
// mu is never held while downloading: the loader task takes no lock at all.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/output.hpp"
#include "audio/pcm.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "decoder/decoder.hpp"

namespace lirato::player {

inline constexpr const char* kPlaying = "PLAYING";
inline constexpr const char* kPaused = "PAUSED";
inline constexpr const char* kStopped = "STOPPED";
inline constexpr const char* kError = "ERROR";
inline constexpr const char* kLoading = "LOADING";
inline constexpr const char* kRecovering = "RECOVERING";

struct State {
  std::string Status;
  std::string Track;  // current address without its query
  std::int64_t Index = -1;
  std::int64_t Total = 0;
  double Volume = 1.0;
  lirato::Error Error;
  std::optional<std::int64_t> PositionMS;
  std::optional<std::int64_t> DurationMS;
  // Peak of the signal after the volume over about the last second, in dBFS; nothing while it
  // was digital silence or no stream is open.
  std::optional<double> LevelDBFS;
};

// "no hay un archivo cargado; llama a Play primero"
const Error& ErrNoTrack();

// What a zone needs of its player.
class Playback {
 public:
  virtual ~Playback() = default;
  virtual Error Pause() = 0;
  virtual Error Resume() = 0;
  virtual Error Stop() = 0;
  virtual Error SetVolume(double volume) = 0;
  virtual State GetState() = 0;
};

// Optional: a player that can load a verified HTTPS address.
class VerifiedPlayback {
 public:
  virtual ~VerifiedPlayback() = default;
  virtual Error PlayVerified(const std::string& address, const std::string& hash) = 0;
};

// Live byte counter of the playing song; the backend's thread adds, state reads load.
struct pcmProgress {
  std::atomic<std::int64_t> bytes{0};
  int rate = 0;
  std::int64_t length = -1;  // total decoded bytes; negative when unknown
};
// Position and duration of a progress record, in milliseconds.
std::optional<std::int64_t> positionMS(const pcmProgress& p);
std::optional<std::int64_t> durationMS(const pcmProgress& p);

// Down-mixes 16-bit stereo to (left + right) / 2 on both channels, whole frames at a time.
class monoReader : public audio::Source {
 public:
  explicit monoReader(std::shared_ptr<audio::Source> src) : src_(std::move(src)) {}
  audio::ReadResult Read(std::span<std::byte> buf) override;

 private:
  std::shared_ptr<audio::Source> src_;
  std::byte frame_[4]{};
  std::size_t frameAt_ = 4;  // bytes of frame_ already handed out
  Error err_;                // first read error, returned once the pending bytes are gone
};

// Counts the bytes that pass through into a progress record.
class progressReader : public audio::Source {
 public:
  progressReader(std::shared_ptr<audio::Source> src, std::shared_ptr<pcmProgress> progress)
      : src_(std::move(src)), progress_(std::move(progress)) {}
  audio::ReadResult Read(std::span<std::byte> buf) override;

 private:
  std::shared_ptr<audio::Source> src_;
  std::shared_ptr<pcmProgress> progress_;
};

struct Options {
  std::shared_ptr<audio::Output> output;
  decoder::HTTPS remote;
  std::vector<std::string> tracks;  // fixed list of known addresses; empty in the engine
  int expectedRate = 44100;         // 0 accepts any rate
  bool mono = false;
  double volume = 1.0;
};

class Player : public Playback, public VerifiedPlayback {
 public:
  explicit Player(Options opts);
  // Cancels any load, releases the song and waits for the load's tasks to end.
  ~Player() override;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  Error PlayVerified(const std::string& address, const std::string& hash) override;
  Error Pause() override;
  Error Resume() override;
  Error Stop() override;
  Error SetVolume(double volume) override;
  State GetState() override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;  // shared with the loader and waiter tasks
};

// The players the zone manager makes: no track list, volume 1.0, 44100 Hz required.
std::shared_ptr<Player> NewRemote(std::shared_ptr<audio::Output> output, decoder::HTTPS remote, bool mono);

}  // namespace lirato::player
