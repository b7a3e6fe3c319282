#pragma once
// The driver host: finds the installed drivers, loads one as an in-process COM object on a
// thread of its own, negotiates rate and buffer size, and runs the real-time buffer switch that
// converts between the driver's sample types and one float buffer per channel.
//
// The driver's callbacks carry no context, so they find the open driver through one
// process-wide pointer; that is why only one driver can be open in the process at a time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/asio/driver_abi.hpp"
#include "audio/asio/samples.hpp"
#include "base/error.hpp"

namespace lirato::audio::asio {

struct DriverInfo {
  std::string Name;  // the registry key name
  abi::Guid CLSID;
};

// The installed drivers, sorted by name (byte order). Entries without a usable class id are
// left out.
Result<std::vector<DriverInfo>> ListDrivers();
// The names of ListDrivers, same order and errors.
Result<std::vector<std::string>> AvailableDrivers();

// A GUID in the registry's braced form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::optional<abi::Guid> parseGuid(std::string_view text);

struct BufferSizes {
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  std::int64_t Preferred = 0;
  std::int64_t Granularity = 0;
};

// The buffer size rule: whether `size` (0 already replaced by the preferred size) is one the
// driver accepts. Granularity -1 asks for a power of two, above 0 for steps from min, 0 for the
// preferred size only; other negative values accept nothing.
bool acceptableBufferSize(std::int64_t size, const BufferSizes& sizes);

// The client's audio callback: one float buffer per active channel, in the order the channels
// were given to StartWithBuffer. Runs on the driver's thread and must not block.
using Processor =
    std::function<void(std::span<const std::span<float>> inputs, std::span<const std::span<float>> outputs)>;

// What the output stream needs of a driver. Driver provides it; tests may stand in.
class device {
 public:
  virtual ~device() = default;
  virtual std::pair<int, int> Channels() const = 0;  // (inputs, outputs)
  virtual Error CanSampleRate(double rate) = 0;
  virtual Error SetSampleRate(double rate) = 0;
  virtual double SampleRate() = 0;
  virtual asio::BufferSizes BufferSizes() = 0;
  virtual Error StartWithBuffer(std::vector<int> inputs, std::vector<int> outputs, std::int64_t requested,
                                Processor proc) = 0;
  virtual Error Stop() = 0;
  virtual Error Close() = 0;
  virtual bool ResetRequested() = 0;
};

// The one thread that makes every control call to a driver, inside a single-threaded COM
// apartment (drivers expect all calls from the thread that created them).
class comThread {
 public:
  comThread();   // returns once the apartment is ready
  ~comThread();  // close()
  comThread(const comThread&) = delete;
  comThread& operator=(const comThread&) = delete;

  // Runs `action` on the thread and waits for it.
  void run(const std::function<void()>& action);
  // Ends the thread after the actions already handed over; later runs do nothing.
  void close();
  // The apartment could not be entered; nothing has run.
  const Error& initError() const { return initErr_; }

 private:
  struct call {
    const std::function<void()>* action;
    bool finished = false;
  };
  void loop();

  std::mutex mu_;  // guards queue_, closed_, ready_ and every call's finished flag
  std::condition_variable cv_;
  std::deque<call*> queue_;
  bool closed_ = false;
  bool ready_ = false;
  Error initErr_;
  std::thread thread_;
};

class Driver final : public device {
 public:
  // Loads and initialises the driver. Refused while another driver is open in the process.
  static Result<std::unique_ptr<Driver>> Open(const DriverInfo& info);
  ~Driver() override;

  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  const DriverInfo& info() const { return info_; }

  std::pair<int, int> Channels() const override { return {numIn_, numOut_}; }
  double SampleRate() override;
  Error CanSampleRate(double rate) override;
  Error SetSampleRate(double rate) override;
  asio::BufferSizes BufferSizes() override;
  Error StartWithBuffer(std::vector<int> inputs, std::vector<int> outputs, std::int64_t requested,
                        Processor proc) override;
  bool ResetRequested() override { return resetRequested_.exchange(false); }
  Error Stop() override;
  Error Close() override;

 private:
  explicit Driver(DriverInfo info);
  friend struct hostEntry;

  std::string driverText();         // the driver's error text; COM thread
  asio::BufferSizes sizesLocked();  // getBufferSize; COM thread
  Error stopLocked();               // COM thread
  void bufferSwitch(int index);     // driver's thread

  DriverInfo info_;
  abi::object* obj_ = nullptr;  // absent once released; used on the COM thread only
  std::unique_ptr<comThread> com_;
  int numIn_ = 0, numOut_ = 0;
  bool running_ = false;  // COM thread only
  std::int64_t bufSize_ = 0;

  // Written before start and left alone while running; the buffer switch reads them after
  // seeing armed_.
  std::vector<abi::bufferInfo> infos_;
  std::vector<SampleType> inTypes_, outTypes_;
  std::vector<std::vector<float>> inBuf_, outBuf_;
  std::vector<std::span<float>> inSpans_, outSpans_;
  Processor proc_;
  bool hasOutputReady_ = false;
  std::atomic<bool> armed_{false};

  std::atomic<bool> resetRequested_{false};
};

// The installed driver named exactly `name`, opened.
Result<std::unique_ptr<Driver>> openASIODriver(const std::string& name);

// Formats an HRESULT the way the load failure shows it: 0x followed by eight hex digits.
std::string hresultText(std::int32_t hr);

}  // namespace lirato::audio::asio
