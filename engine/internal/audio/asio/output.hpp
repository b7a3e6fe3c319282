#pragma once
// The ASIO output: one multi-channel stream per process on an ASIO driver. It turns the engine's
// pull model into the driver's hard real-time push model: a producer task pulls 16-bit PCM
// from the source, converts it to the device's channels and rate and fills a lock-free frame
// ring; the driver's buffer switch runs the stream callback, which takes exactly what the ring
// holds, scales it by the volume and hands float buffers back to the host. Counters record
// every callback, underrun and refused frame; a report task logs them every 5 s.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/asio/config.hpp"
#include "audio/asio/converter.hpp"
#include "audio/asio/host.hpp"
#include "audio/asio/ring.hpp"
#include "audio/output.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace lirato::audio::asio {

inline constexpr int kMaxChannels = 64;

struct StreamDiagnostics {
  std::string Driver;
  std::int64_t InputRate = 0, OutputRate = 0;
  std::int64_t InputChannels = 0, OutputChannels = 0;
  std::int64_t BufferSize = 0;
  std::uint64_t ProducerFrames = 0;
  std::uint64_t CallbackCalls = 0;
  std::uint64_t CallbackFrames = 0;
  std::uint64_t ConsumedFrames = 0;
  std::uint64_t UnderrunCalls = 0;
  std::uint64_t OverflowFrames = 0;
  std::uint64_t BufferedFrames = 0;
  std::vector<std::uint64_t> NonzeroSamples;  // one count per opened channel
};

// Opens a driver by name; openASIODriver unless a test replaces it.
using DriverOpener = std::function<Result<std::unique_ptr<device>>(const std::string& name)>;

class stream final : public Stream {
 public:
  ~stream() override;

  void Play() override;
  void Pause() override;
  bool IsPlaying() override;
  void SetVolume(double volume) override;
  Error Err() override;

  StreamDiagnostics Diagnostics() const;

  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;

 private:
  friend class Output;
  stream() = default;

  void produce();
  void report(std::chrono::milliseconds every);
  // Turns a driver's reset request, and a callback that stopped for `limit` (0: not watched),
  // into the stream's error as soon as they happen, not only when someone asks Err; then stops
  // the failed driver, waiting at most `stopLimit` for it.
  void watch(std::chrono::milliseconds limit, std::chrono::milliseconds stopLimit);
  // A failed driver must not go on calling back: whatever it would play from now on is what a
  // dead stream leaves in its buffers. Stops it and releases its buffers, and says in the log
  // when the driver refuses or does not answer within `limit`.
  void stopFailedDriver(std::chrono::milliseconds limit);
  // The driver's real-time thread: no lock, no allocation.
  void callback(std::span<const std::span<float>> outputs);
  // Keeps the first error and logs it once.
  void setError(Error err);
  bool failed();
  Error close();  // once

  std::unique_ptr<device> driver_;
  std::string driverName_;
  std::shared_ptr<Source> source_;
  int inputChannels_ = 0, channels_ = 0;
  int inputRate_ = 0, outputRate_ = 0;
  std::int64_t bufferSize_ = 0;
  std::unique_ptr<frameRing> ring_;
  Context ctx_;
  std::thread producer_, reporter_, watchdog_;

  // Play does not make the stream audible at once: the producer first fills the ring, so the
  // first callback that plays has a full ring behind it instead of an empty one (an underrun at
  // every start). Until then the callback plays silence, as while paused.
  enum State : int { kPaused = 0, kStarting = 1, kAudible = 2 };
  void becomeAudible();  // producer: kStarting → kAudible
  std::atomic<int> state_{kPaused};
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> producerDone_{false};

  std::mutex stateMu_;                    // guards err_
  std::condition_variable_any failedCv_;  // with stateMu_: err_ was set
  Error err_;
  // Set with err_; the callback plays silence from the first buffer after it.
  std::atomic<bool> dead_{false};
  std::thread stopper_;  // stops a failed driver; joined at close

  std::once_flag closeOnce_;
  Error closeErr_;

  std::atomic<std::uint64_t> underruns_{0}, callbackCalls_{0}, callbackFrames_{0}, consumedFrames_{0},
      producerFrames_{0};
  std::array<std::atomic<std::uint64_t>, kMaxChannels> nonzeroSamples_{};
};

class Output final : public audio::Output, public Closer, public BufferFallbackSource {
 public:
  Result<std::shared_ptr<Stream>> Open(std::shared_ptr<Source> source, PCMFormat format) override;
  Error Close() override;

  const Config& config() const { return config_; }
  // The stored buffer size the driver refused at the last open and the preferred size it then
  // went on at; none when the stored size was taken (or is 0).
  std::optional<BufferFallback> bufferFallback() override;

  // Test hooks: the driver opener, how often the activity line is logged (5 s), and how long
  // a silent callback is tolerated (0: not watched; by default from the buffer size and rate).
  void setOpener(DriverOpener open);
  void setReportInterval(std::chrono::milliseconds every);
  void setCallbackSilenceLimit(std::chrono::milliseconds limit);
  // How long a failed driver may take to stop before the log says it did not (2 s).
  void setFailedStopLimit(std::chrono::milliseconds limit);

 private:
  friend Result<std::shared_ptr<Output>> NewOutput(Config config);
  Output() = default;

  Result<std::shared_ptr<Stream>> openLocked(std::shared_ptr<Source> source, PCMFormat format);

  std::mutex mu_;  // guards every field
  Config config_;
  std::shared_ptr<stream> stream_;
  bool closed_ = false;
  DriverOpener open_;
  std::chrono::milliseconds reportEvery_{5000};
  std::optional<std::chrono::milliseconds> silenceLimit_;
  std::chrono::milliseconds failedStopLimit_{2000};
  std::optional<std::int64_t> refusedBuffer_;
  std::int64_t fallbackBuffer_ = 0;  // the driver's preferred size, used while refusedBuffer_ holds
};

// Trims the driver name, checks the settings and replaces RingBlocks 0 by 8.
Result<std::shared_ptr<Output>> NewOutput(Config config);

}  // namespace lirato::audio::asio
