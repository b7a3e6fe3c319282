#pragma once
// A driver for tests, installed in the process's driver table under a name of the test's
// choosing and reached by the host through discovery, object creation and the function table
// like any other driver. Everything about it is configurable (channels, rates, buffer sizes,
// sample types, failing calls with their texts), it can send the host's messages, and it
// records what it received per output channel.
//
// Pacing: `Pace::RealTime` runs the buffer switch from a thread of its own at the pace the rate
// and buffer size give, from start to stop; `Pace::Manual` leaves each buffer switch to the test
// (fire), which makes exact checks possible.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/asio/driver_abi.hpp"
#include "audio/asio/samples.hpp"

namespace lirato::testing {

namespace abi = audio::asio::abi;
using audio::asio::SampleType;

struct TestDriverConfig {
  enum class Pace { Manual, RealTime };

  int inputs = 0;
  int outputs = 8;
  std::vector<double> rates = {44100, 48000};  // what canSampleRate accepts
  double rate = 48000;                         // what getSampleRate answers
  std::optional<double> landsOn;               // setSampleRate moves the rate here instead
  std::int32_t min = 64, max = 2048, preferred = 256, granularity = -1;
  SampleType inputType = audio::asio::kFloat32LSB;   // for every input, unless inTypes names it
  SampleType outputType = audio::asio::kFloat32LSB;  // for every output, unless outTypes names it
  std::map<int, SampleType> inTypes, outTypes;       // by device channel
  bool outputReady = false;                          // answers outputReady with success
  std::map<abi::Slot, std::string> failures;         // failing calls and the driver's text
  Pace pace = Pace::RealTime;
  bool timeInfo = false;  // calls bufferSwitchTimeInfo instead of bufferSwitch
  bool record = true;     // keep what every output channel received
  // Runs inside stop before it answers (a driver that takes its time, or hangs until told);
  // the driver keeps calling back until then.
  std::function<void()> onStop;
};

class TestDriver {
 public:
  explicit TestDriver(TestDriverConfig config);
  ~TestDriver();

  TestDriverConfig config;  // read at each driver call; change it only while the driver is idle

  // Installs the driver under `name` (a fresh class id each time); uninstalled on destruction.
  void install(const std::string& name);

  // Manual pace: one buffer switch for `index` on the calling thread, then recording. Nothing
  // happens outside start..stop, as with a driver that keeps to its contract.
  void fire(int index);
  // The host's answer to a message, sent through the callbacks given at createBuffers.
  std::int32_t message(std::int32_t selector, std::int32_t value);
  void sampleRateDidChange(double rate);

  // Waits until `n` buffer switches have run since creation; false on timeout.
  bool waitSwitches(std::uint64_t n, std::chrono::milliseconds timeout);

  // Raw bytes each active output channel received, in the order of the buffer infos.
  std::vector<std::vector<unsigned char>> played();
  // Raw input sample bytes handed to the host for every buffer (repeated), per input channel.
  void setInputBytes(int channel, std::vector<unsigned char> bytes);

  std::vector<std::string> calls();  // driver calls in order ("init", "start", "Release", ...)
  int liveObjects() const { return live_.load(); }
  std::uint64_t switches() const { return switches_.load(); }
  long callbackAllocations() const { return callbackAllocations_.load(); }
  std::int32_t bufferSize() const { return size_; }
  std::thread::id callbackThread();
  // The host's entry points as handed over at createBuffers (null before), for benchmarks that
  // call the buffer switch without the test driver's own bookkeeping.
  const abi::callbacks* hostCallbacks();

 private:
  class impl;
  friend class impl;

  void note(const char* call);
  void runSwitch(int index);
  void paceLoop(std::stop_token stop);

  std::mutex mu_;  // guards every field below but the atomics
  std::condition_variable_any cv_;
  std::vector<std::string> calls_;
  std::vector<abi::bufferInfo> infos_;              // as filled in at createBuffers
  std::vector<std::vector<unsigned char>> halves_;  // two halves per buffer info
  std::vector<std::vector<unsigned char>> played_;
  std::map<int, std::vector<unsigned char>> inputBytes_;
  std::int32_t size_ = 0;
  const abi::callbacks* cbs_ = nullptr;
  std::thread::id callbackThread_;
  std::jthread pacer_;

  std::atomic<int> live_{0};
  std::atomic<bool> started_{false};  // between start and stop: the only time a driver calls back
  std::atomic<std::uint64_t> switches_{0};
  std::atomic<long> callbackAllocations_{0};
  std::string name_;
  abi::Guid clsid_;
  bool installed_ = false;
};

}  // namespace lirato::testing
