#pragma once
// Shared by the decoder, player and zone-manager tests: the MP3 fixtures, download settings that
// trust the test server, and an in-memory output that records every byte it pulls.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/output.hpp"
#include "audio/pcm.hpp"
#include "decoder/decoder.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "transport/http.hpp"

namespace lirato::testing {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(LIRATO_FIXTURES_DIR) / name;
}
inline std::string fixtureBytes(const std::string& name) { return readFile(fixture(name)); }
inline std::vector<std::byte> asBytes(const std::string& s) {
  std::vector<std::byte> out(s.size());
  std::memcpy(out.data(), s.data(), s.size());
  return out;
}

inline std::shared_ptr<transport::Client> trustingClient(const HttpsTestServer& server) {
  transport::Options opts;
  opts.extraRootsPEM = server.caPEM();
  auto c = transport::Client::create(opts);
  EXPECT_TRUE(c.has_value());
  return c ? *c : nullptr;
}

// Download settings for the test server with short retry waits.
inline decoder::HTTPS settingsFor(const HttpsTestServer& server,
                                  std::chrono::milliseconds backoff = std::chrono::milliseconds(5)) {
  decoder::HTTPS s;
  s.Client = trustingClient(server);
  s.Backoff = backoff;
  s.Timeout = std::chrono::milliseconds(10000);
  return s;
}

inline Reply audioReply(std::string body) {
  Reply r;
  r.status = 200;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "audio/mpeg");
  return r;
}
inline Reply statusReply(int status) {
  Reply r;
  r.status = status;
  r.body = "no";
  return r;
}

inline std::vector<std::int16_t> samplesOf(const std::vector<std::byte>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[2 * i]) |
                                                                  (std::to_integer<unsigned>(bytes[2 * i + 1]) << 8)));
  }
  return out;
}

// Sign changes of one channel of interleaved stereo samples: two per cycle of a pure tone.
inline int crossings(const std::vector<std::int16_t>& s, std::size_t channel, std::size_t channels = 2) {
  int n = 0;
  for (std::size_t i = channel + channels; i < s.size(); i += channels) {
    if ((s[i - channels] < 0) != (s[i] < 0)) ++n;
  }
  return n;
}

// Waits for `pred` with a generous limit; false when it never held.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling interval only
  }
  return pred();
}

// A stream of the recording output. Without pacing the test pulls by hand (pull); with pacing
// a thread pulls `speed` × real time while the stream plays, like a device would.
class RecordingStream : public audio::Stream, public audio::Closer {
 public:
  RecordingStream(std::shared_ptr<audio::Source> src, audio::PCMFormat format, double speed)
      : source_(std::move(src)), format_(format) {
    if (speed > 0) {
      thread_ = std::jthread([this, speed](std::stop_token stop) { run(stop, speed); });
    }
  }
  ~RecordingStream() override { stopThread(); }

  void Play() override {
    std::lock_guard lock(mu_);
    playing_ = true;
    ++plays_;
    cv_.notify_all();
  }
  void Pause() override {
    std::lock_guard lock(mu_);  // waits for a read in progress: none follows until Play
    playing_ = false;
  }
  bool IsPlaying() override {
    std::lock_guard lock(mu_);
    return playing_ && !ended_;
  }
  void SetVolume(double v) override {
    std::lock_guard lock(mu_);
    volume_ = v;
  }
  Error Err() override {
    std::lock_guard lock(mu_);
    return err_;
  }
  Error Close() override {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      playing_ = false;
    }
    return {};
  }

  // Pulls up to `bytes` while playing (everything when 0); the count pulled.
  std::size_t pull(std::size_t bytes = 0) {
    std::lock_guard lock(mu_);
    std::size_t total = 0;
    while (playing_ && !ended_ && (bytes == 0 || total < bytes)) {
      const std::size_t want = bytes == 0 ? 4096 : std::min<std::size_t>(4096, bytes - total);
      const std::size_t got = readLocked(want);
      total += got;
      if (got == 0 && !ended_) break;
    }
    return total;
  }

  void setError(Error e) {
    std::lock_guard lock(mu_);
    err_ = std::move(e);
  }
  std::vector<std::byte> recorded() {
    std::lock_guard lock(mu_);
    return recorded_;
  }
  std::size_t recordedSize() {
    std::lock_guard lock(mu_);
    return recorded_.size();
  }
  double volume() {
    std::lock_guard lock(mu_);
    return volume_;
  }
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  int plays() {
    std::lock_guard lock(mu_);
    return plays_;
  }
  audio::PCMFormat format() const { return format_; }

 private:
  std::size_t readLocked(std::size_t want) {
    std::vector<std::byte> buf(want);
    audio::ReadResult r = source_->Read(buf);
    recorded_.insert(recorded_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.count));
    if (r.err) {
      ended_ = true;
      if (!audio::isEndOfStream(r.err)) err_ = r.err;
    }
    return r.count;
  }

  void run(std::stop_token stop, double speed) {
    const auto tick = std::chrono::milliseconds(5);
    const std::size_t frameBytes = format_.frameBytes();
    const auto perTick = static_cast<std::size_t>(format_.SampleRate * speed * 0.005) * frameBytes;
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      cv_.wait_for(lock, stop, tick, [] { return false; });
      if (!playing_ || ended_ || closed_) continue;
      std::size_t total = 0;
      while (total < perTick && playing_ && !ended_) {
        const std::size_t got = readLocked(std::min<std::size_t>(perTick - total, 4096));
        if (got == 0) break;
        total += got;
      }
    }
  }

  void stopThread() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  std::shared_ptr<audio::Source> source_;
  audio::PCMFormat format_;
  std::mutex mu_;  // guards the fields below and every read of source_
  std::condition_variable_any cv_;
  bool playing_ = false;
  bool ended_ = false;
  bool closed_ = false;
  int plays_ = 0;
  double volume_ = 1.0;
  Error err_;
  std::vector<std::byte> recorded_;
  std::jthread thread_;
};

// Records every Open; can be told to refuse them.
class RecordingOutput : public audio::Output {
 public:
  explicit RecordingOutput(double speed = 0) : speed_(speed) {}
  Result<std::shared_ptr<audio::Stream>> Open(std::shared_ptr<audio::Source> source, audio::PCMFormat format) override {
    std::lock_guard lock(mu_);
    if (openErr_) return fail(openErr_);
    auto s = std::make_shared<RecordingStream>(std::move(source), format, speed_);
    streams_.push_back(s);
    return s;
  }
  std::shared_ptr<RecordingStream> stream(std::size_t i) {
    std::lock_guard lock(mu_);
    return i < streams_.size() ? streams_[i] : nullptr;
  }
  std::size_t opened() {
    std::lock_guard lock(mu_);
    return streams_.size();
  }
  void refuse(Error e) {
    std::lock_guard lock(mu_);
    openErr_ = std::move(e);
  }

 private:
  double speed_;
  std::mutex mu_;  // guards streams_ and openErr_
  std::vector<std::shared_ptr<RecordingStream>> streams_;
  Error openErr_;
};

}  // namespace lirato::testing
