/*
 * Serves a host as an installed driver whose every answer comes from config: impl handles the
 * driver calls for one TestDriver, notes them in calls_, and fails the slots listed in failures
 * with their text. createBuffers allocates two halves per buffer info and keeps the host's
 * callbacks; start sets started_ and, at real-time pace, starts the pacer. Each buffer switch,
 * from fire or the pacer, fills the input halves, calls the host outside mu_ while counting the
 * thread's allocations, then appends the output halves to played_.
 */
#include "asio_test_driver.hpp"

#include <algorithm>
#include <cstring>

#include "alloc_count.hpp"
#include "audio/asio/driver_object.hpp"
#include "audio/asio/installed_drivers.hpp"

namespace lirato::testing {

using namespace audio::asio;

class TestDriver::impl final : public DriverImplementation {
 public:
  // live_ counts impl objects until destruction, so a test can tell whether the host released
  // them.
  explicit impl(TestDriver& d) : d_(d) { d_.live_.fetch_add(1); }
  ~impl() override {
    // The pacer lambda holds this impl, so it is stopped before the object goes away.
    d_.note("Release");
    stopPacer();
    d_.live_.fetch_sub(1);
  }

  bool init(void*) override {
    d_.note("init");
    return !failing(abi::kInit);
  }
  void errorMessage(char (&text)[abi::kErrorMessageBytes]) override { copyErrorText(text, error_.c_str()); }

  abi::ErrorCode start() override {
    d_.note("start");
    if (failing(abi::kStart)) return abi::kHWMalfunction;
    // Set before the pacer starts so its first switch is not dropped by runSwitch's started_
    // check.
    d_.started_.store(true);
    if (d_.config.pace == TestDriverConfig::Pace::RealTime) {
      d_.pacer_ = std::jthread([this](std::stop_token stop) { d_.paceLoop(stop); });
    }
    return abi::kOK;
  }
  abi::ErrorCode stop() override {
    d_.note("stop");
    // onStop runs while started_ is still true and the pacer still runs, so the host keeps getting
    // switches for as long as onStop takes.
    if (d_.config.onStop) d_.config.onStop();
    d_.started_.store(false);
    // The pacer stops even when stop then reports a failure.
    stopPacer();
    return failing(abi::kStop) ? abi::kHWMalfunction : abi::kOK;
  }
  abi::ErrorCode getChannels(std::int32_t* in, std::int32_t* out) override {
    d_.note("getChannels");
    if (failing(abi::kGetChannels)) return abi::kNotPresent;
    *in = d_.config.inputs;
    *out = d_.config.outputs;
    return abi::kOK;
  }
  abi::ErrorCode getBufferSize(std::int32_t* mn, std::int32_t* mx, std::int32_t* pref, std::int32_t* gran) override {
    *mn = d_.config.min;
    *mx = d_.config.max;
    *pref = d_.config.preferred;
    *gran = d_.config.granularity;
    return abi::kOK;
  }
  abi::ErrorCode canSampleRate(double rate) override {
    d_.note("canSampleRate");
    if (failing(abi::kCanSampleRate)) return abi::kNoClock;
    const auto& rates = d_.config.rates;
    return std::find(rates.begin(), rates.end(), rate) != rates.end() ? abi::kOK : abi::kNoClock;
  }
  abi::ErrorCode getSampleRate(double* rate) override {
    *rate = d_.config.rate;
    return abi::kOK;
  }
  abi::ErrorCode setSampleRate(double rate) override {
    d_.note("setSampleRate");
    if (failing(abi::kSetSampleRate)) return abi::kNoClock;
    // With landsOn set the driver settles elsewhere: asked 44100 with landsOn 48000, getSampleRate
    // then answers 48000.
    d_.config.rate = d_.config.landsOn ? *d_.config.landsOn : rate;
    return abi::kOK;
  }
  abi::ErrorCode getChannelInfo(abi::channelInfo* info) override {
    if (failing(abi::kGetChannelInfo)) return abi::kInvalidParameter;
    const bool input = info->IsInput != 0;
    if (info->Channel < 0 || info->Channel >= (input ? d_.config.inputs : d_.config.outputs)) {
      error_ = "canal inexistente";
      return abi::kInvalidParameter;
    }
    info->Type = typeOf(input, info->Channel);
    return abi::kOK;
  }
  abi::ErrorCode createBuffers(abi::bufferInfo* infos, std::int32_t count, std::int32_t size,
                               const abi::callbacks* cbs) override {
    d_.note("createBuffers");
    if (failing(abi::kCreateBuffers)) return abi::kNoMemory;
    std::lock_guard lock(d_.mu_);
    d_.halves_.clear();
    d_.infos_.clear();
    d_.played_.clear();
    for (std::int32_t i = 0; i < count; ++i) {
      int bytes = sampleBytes(typeOf(infos[i].IsInput != 0, infos[i].ChannelNum));
      // The two halves of info i sit at 2×i and 2×i+1 in halves_, which runSwitch relies on.
      if (bytes == 0) bytes = 8;  // a type the host refuses; never converted
      for (int h = 0; h < 2; ++h) {
        d_.halves_.emplace_back(static_cast<std::size_t>(size) * static_cast<std::size_t>(bytes));
        // The pointer survives halves_ growing, since moving an inner vector keeps its storage.
        infos[i].Buffers[h] = d_.halves_.back().data();
      }
      d_.infos_.push_back(infos[i]);
      // One played_ entry per output info in info order, matched by runSwitch's running output
      // index.
      if (infos[i].IsInput == 0) d_.played_.emplace_back();
    }
    d_.size_ = size;
    d_.cbs_ = cbs;
    return abi::kOK;
  }
  abi::ErrorCode disposeBuffers() override {
    d_.note("disposeBuffers");
    stopPacer();
    if (failing(abi::kDisposeBuffers)) return abi::kInvalidMode;
    return abi::kOK;
  }
  abi::ErrorCode outputReady() override { return d_.config.outputReady ? abi::kOK : abi::kNotPresent; }

 private:
  SampleType typeOf(bool input, int channel) const {
    const auto& types = input ? d_.config.inTypes : d_.config.outTypes;
    auto it = types.find(channel);
    if (it != types.end()) return it->second;
    return input ? d_.config.inputType : d_.config.outputType;
  }
  // Stores the configured text in error_, which errorMessage then hands back.
  bool failing(abi::Slot s) {
    auto it = d_.config.failures.find(s);
    if (it == d_.config.failures.end()) return false;
    error_ = it->second;
    return true;
  }
  void stopPacer() {
    if (d_.pacer_.joinable()) {
      // request_stop also wakes the wait in paceLoop, so join does not wait out the period.
      d_.pacer_.request_stop();
      d_.pacer_.join();
    }
  }

  TestDriver& d_;
  std::string error_;
};

TestDriver::TestDriver(TestDriverConfig c) : config(std::move(c)) {}

TestDriver::~TestDriver() {
  if (installed_) standin::uninstallDriver(name_, clsid_);
}

void TestDriver::install(const std::string& name) {
  static std::atomic<std::uint32_t> next{1};
  name_ = name;
  // Each install takes a new first field from the counter (0x7e570001, then 0x7e570002, ...), so
  // class ids in one process differ.
  clsid_ = abi::Guid{0x7e570000u + next.fetch_add(1), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  standin::installDriver(name, clsid_, [this] { return makeDriverObject(std::make_unique<impl>(*this)); });
  installed_ = true;
}

void TestDriver::note(const char* call) {
  std::lock_guard lock(mu_);
  calls_.emplace_back(call);
}

std::vector<std::string> TestDriver::calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

const abi::callbacks* TestDriver::hostCallbacks() {
  std::lock_guard lock(mu_);
  return cbs_;
}

std::thread::id TestDriver::callbackThread() {
  std::lock_guard lock(mu_);
  return callbackThread_;
}

void TestDriver::setInputBytes(int channel, std::vector<unsigned char> bytes) {
  std::lock_guard lock(mu_);
  inputBytes_[channel] = std::move(bytes);
}

void TestDriver::runSwitch(int index) {
  // Outside start..stop a switch does nothing, including one from fire.
  if (!started_.load()) return;
  const abi::callbacks* cbs = nullptr;
  {
    std::lock_guard lock(mu_);
    cbs = cbs_;
    callbackThread_ = std::this_thread::get_id();
    for (std::size_t i = 0; i < infos_.size(); ++i) {
      if (infos_[i].IsInput == 0) continue;
      auto& half = halves_[2 * i + static_cast<std::size_t>(index)];
      auto it = inputBytes_.find(infos_[i].ChannelNum);
      if (it != inputBytes_.end())
        std::memcpy(half.data(), it->second.data(), std::min(half.size(), it->second.size()));
    }
  }
  if (cbs == nullptr) return;
  // The host is called with mu_ released so it can call back into the driver without deadlock; the
  // counter is per thread, so only this thread's allocations during the call count.
  const long before = threadAllocations();
  if (config.timeInfo) {
    char timeInfo[64] = {};
    (void)cbs->bufferSwitchTimeInfo(timeInfo, index, 1);
  } else {
    cbs->bufferSwitch(index, 1);
  }
  callbackAllocations_.fetch_add(threadAllocations() - before);
  {
    std::lock_guard lock(mu_);
    if (config.record) {
      std::size_t out = 0;
      for (std::size_t i = 0; i < infos_.size(); ++i) {
        if (infos_[i].IsInput != 0) continue;
        const auto& half = halves_[2 * i + static_cast<std::size_t>(index)];
        played_[out].insert(played_[out].end(), half.begin(), half.end());
        ++out;
      }
    }
    // Bumped under mu_ so waitSwitches cannot test its predicate between the increment and the
    // notify and miss the wakeup.
    switches_.fetch_add(1);
  }
  cv_.notify_all();
}

void TestDriver::fire(int index) { runSwitch(index); }

void TestDriver::paceLoop(std::stop_token stop) {
  // One buffer at the current rate: 256 frames at 48000 Hz is about 5.33 ms.
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(size_) / config.rate));
  auto next = std::chrono::steady_clock::now() + period;
  int index = 0;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // The predicate never holds, so notifies from runSwitch do not end the wait early; it ends
      // at `next` or on a stop request.
      cv_.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) return;
    runSwitch(index);
    index ^= 1;
    // Deadlines advance from the previous one, not from now, so a late switch does not shift the
    // later ones.
    next += period;
  }
}

std::int32_t TestDriver::message(std::int32_t selector, std::int32_t value) {
  const abi::callbacks* cbs = nullptr;
  {
    std::lock_guard lock(mu_);
    cbs = cbs_;
  }
  // -1 while the host has not handed over callbacks.
  return cbs ? cbs->asioMessage(selector, value, nullptr, nullptr) : -1;
}

void TestDriver::sampleRateDidChange(double rate) {
  const abi::callbacks* cbs = nullptr;
  {
    std::lock_guard lock(mu_);
    cbs = cbs_;
  }
  if (cbs) cbs->sampleRateDidChange(rate);
}

bool TestDriver::waitSwitches(std::uint64_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return switches_.load() >= n; });
}

std::vector<std::vector<unsigned char>> TestDriver::played() {
  std::lock_guard lock(mu_);
  return played_;
}

}  // namespace lirato::testing
