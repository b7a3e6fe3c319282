/*
 * SampleSource serves a fixed byte buffer and then a chosen end error. ToneSource fills every read
 * forever. FakeOutput hands out FakeStreams that just record Play, Pause, volume and an injectable
 * error. Open stores each stream under a mutex, so a test can fetch the i-th one with stream(i)
 * after the code under test opened it. ClosingOutput adds Close counting and SharedFakeOutput adds
 * the SharedStereo answer. pull does one read and decodes the bytes back into little-endian 16-bit
 * samples.
 */
#pragma once
// In-memory PCM sources and a recording backend for the router's tests.

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/output.hpp"
#include "audio/pcm.hpp"

namespace lirato::audio::testing {

// Plays the given interleaved samples, then ends with `endErr` (end of stream by default).
class SampleSource : public Source {
 public:
  // extraBytes appends zeroed bytes after the samples; 1 leaves an odd trailing byte, that is,
  // half a sample.
  explicit SampleSource(std::vector<std::int16_t> samples, Error endErr = endOfStream(), std::size_t extraBytes = 0)
      : endErr_(std::move(endErr)) {
    bytes_.resize(samples.size() * 2 + extraBytes);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      auto u = static_cast<std::uint16_t>(samples[i]);
      // Little-endian: -2 is 0xFFFE, stored as 0xFE then 0xFF.
      bytes_[2 * i] = static_cast<std::byte>(u & 0xff);
      bytes_[2 * i + 1] = static_cast<std::byte>(u >> 8);
    }
  }
  ReadResult Read(std::span<std::byte> buf) override {
    std::size_t n = std::min(buf.size(), bytes_.size() - at_);
    // A short buffer gets a partial read, possibly an odd byte count. Once every byte is served,
    // each later read returns zero bytes with endErr_.
    if (n == 0) return {0, endErr_};
    std::memcpy(buf.data(), bytes_.data() + at_, n);
    at_ += n;
    // Stored atomically so a test thread can watch how far an audio thread has read.
    consumed.store(at_);
    return {n, {}};
  }
  std::atomic<std::size_t> consumed{0};

 private:
  std::vector<std::byte> bytes_;
  std::size_t at_ = 0;
  Error endErr_;
};

// A source that never ends: the same frame forever.
class ToneSource : public Source {
 public:
  ToneSource(std::int16_t left, std::int16_t right) : left_(left), right_(right) {}
  ReadResult Read(std::span<std::byte> buf) override {
    // Stops before a trailing odd byte. phase_ persists across reads, so left and right stay in
    // turn even when a buffer holds an odd number of samples.
    for (std::size_t i = 0; i + 1 < buf.size(); i += 2) {
      auto u = static_cast<std::uint16_t>((phase_++ % 2 == 0) ? left_ : right_);
      buf[i] = static_cast<std::byte>(u & 0xff);
      buf[i + 1] = static_cast<std::byte>(u >> 8);
    }
    reads.fetch_add(1);
    // The count is rounded down to even to match the bytes written; a 7-byte buffer gives 6.
    return {buf.size() & ~std::size_t{1}, {}};
  }
  std::atomic<int> reads{0};

 private:
  std::int16_t left_, right_;
  std::size_t phase_ = 0;
};

class FakeStream : public Stream, public Closer {
 public:
  FakeStream(std::shared_ptr<Source> src, PCMFormat f) : source(std::move(src)), format(f) {}
  void Play() override { playing = true; ++plays; }
  // onPause runs after playing is cleared, so the hook already sees the stream as paused.
  void Pause() override {
    playing = false;
    if (onPause) onPause();
  }
  bool IsPlaying() override { return playing; }
  void SetVolume(double v) override { volume = v; }
  // Err reads err under mu, so a test that sets err should also hold mu.
  Error Err() override {
    std::lock_guard lock(mu);
    return err;
  }
  Error Close() override { return {}; }

  std::shared_ptr<Source> source;
  PCMFormat format;
  std::atomic<bool> playing{false};
  std::atomic<int> plays{0};
  std::atomic<double> volume{1.0};
  std::mutex mu;
  Error err;
  // Runs in Pause, as an audio thread's read that is still under way when the pause comes.
  std::function<void()> onPause;
};

// Records every Open; optionally fails them, answers SharedStereo, counts Close.
class FakeOutput : public Output {
 public:
  Result<std::shared_ptr<Stream>> Open(std::shared_ptr<Source> source, PCMFormat format) override {
    std::lock_guard lock(mu);
    // While openErr is set, every Open fails with it and no stream is recorded.
    if (openErr) return fail(openErr);
    auto s = std::make_shared<FakeStream>(std::move(source), format);
    streams.push_back(s);
    return s;
  }
  std::shared_ptr<FakeStream> stream(std::size_t i = 0) {
    std::lock_guard lock(mu);
    // Returns null when fewer than i+1 streams were opened, so a test can check that nothing was
    // opened.
    return i < streams.size() ? streams[i] : nullptr;
  }
  std::mutex mu;
  Error openErr;
  std::vector<std::shared_ptr<FakeStream>> streams;
};

class ClosingOutput : public FakeOutput, public Closer {
 public:
  Error Close() override {
    // Counts first, then runs the hook, then returns closeErr, so a failing Close is still
    // counted.
    ++closes;
    if (onClose) onClose();
    return closeErr;
  }
  int closes = 0;
  Error closeErr;
  std::function<void()> onClose;
};

class SharedFakeOutput : public FakeOutput, public SharedSystemOutput {
 public:
  // Always true; this output has no Closer, unlike ClosingOutput.
  bool SharedStereo() const override { return true; }
};

inline PCMFormat stereo44() { return {44100, 2, SampleFormatInt16}; }
inline PCMFormat mono44() { return {44100, 1, SampleFormatInt16}; }

// Reads `frames` frames of `channels` channels from `src` as samples.
inline std::vector<std::int16_t> pull(Source& src, std::size_t frames, int channels, Error* err = nullptr) {
  // Bytes are frames × channels × 2, so 4 stereo frames need 16. There is only one Read, so a
  // short read gives fewer samples.
  std::vector<std::byte> buf(frames * static_cast<std::size_t>(channels) * 2);
  ReadResult r = src.Read(buf);
  if (err) *err = r.err;
  // An odd byte count drops the trailing half sample.
  std::vector<std::int16_t> out(r.count / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(std::to_integer<unsigned>(buf[2 * i]) |
                                                                  (std::to_integer<unsigned>(buf[2 * i + 1]) << 8)));
  }
  return out;
}

}  // namespace lirato::audio::testing
