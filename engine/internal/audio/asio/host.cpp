/*
 * Finds the drivers listed in the registry, loads one on a dedicated COM thread and drives it
 * through the object's slots. Every control call from Driver goes through comThread::run, which
 * queues a closure and blocks until that thread has run it, so obj_, running_ and the buffer setup
 * are touched on that thread only. Open publishes the driver in the process-wide `current`
 * pointer, which the context-free callbacks read on the driver's own thread. StartWithBuffer fills
 * in the buffer state and arms the switch before start, and Stop and Close disarm it, dispose the
 * buffers and release the object. Close clears `current` only while it still points at this
 * driver.
 */
#include "audio/asio/host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/asio/system.hpp"
#include "base/format.hpp"

namespace lirato::audio::asio {

namespace {

// The open driver, for the callbacks that carry no context. Set from a successful Open until
// Close; openMu serialises the check-and-set of Open against Close.
std::atomic<Driver*> current{nullptr};
static_assert(std::atomic<Driver*>::is_always_lock_free, "the callbacks read it on the driver's thread");
std::mutex openMu;

// Reads one hex digit in either case; any other character gives -1, which parseGuid treats as a
// parse failure.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<abi::Guid> parseGuid(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  // Reads 16 bytes as pairs of hex digits; the dashes sit at text positions 9, 14, 19 and 24,
  // after groups of 8, 4, 4 and 4 digits, and are stepped over before the next pair is read.
  std::uint8_t bytes[16];
  std::size_t at = 1;
  for (int b = 0; b < 16; ++b) {
    if (at == 9 || at == 14 || at == 19 || at == 24) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    const int hi = hexDigit(text[at]), lo = hexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[b] = static_cast<std::uint8_t>(hi * 16 + lo);
    at += 2;
  }
  // After 16 pairs and four dashes the position is 1 + 32 + 4 = 37, which is the closing brace.
  if (at != 37) return std::nullopt;
  abi::Guid g;
  // The first three groups are assembled big-endian from the text, so "{01020304-..." gives a
  // Data1 of 0x01020304, while the last eight bytes are kept in text order.
  g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
            std::uint32_t{bytes[3]};
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  return g;
}

std::string hresultText(std::int32_t hr) {
  char buf[16];
  // Going through uint32 prints a negative value as its bit pattern, so -1 becomes 0xffffffff.
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
  return buf;
}

Result<std::vector<DriverInfo>> ListDrivers() {
  sys::Subkeys keys = sys::asioSubkeys();
  // A missing key is reported with its own wrapped message, and a failure while enumerating the
  // subkeys is passed on as it is.
  if (keys.openErr) return fail(errorf("no hay drivers ASIO instalados: %w", keys.openErr));
  if (keys.err) return fail(keys.err);
  std::vector<DriverInfo> out;
  for (auto& name : keys.names) {
    // Names whose class id cannot be read are dropped without an error; each name is moved out of
    // keys.
    if (auto clsid = sys::driverClsid(name)) out.push_back(DriverInfo{std::move(name), *clsid});
  }
  // Sorting happens after filtering, so the result is in byte order of the names whatever order
  // the registry enumerates them in.
  std::sort(out.begin(), out.end(), [](const DriverInfo& a, const DriverInfo& b) { return a.Name < b.Name; });
  return out;
}

Result<std::vector<std::string>> AvailableDrivers() {
  auto drivers = ListDrivers();
  if (!drivers) return fail(drivers.error());
  std::vector<std::string> names;
  for (auto& d : *drivers) names.push_back(std::move(d.Name));
  return names;
}

bool acceptableBufferSize(std::int64_t size, const BufferSizes& s) {
  if (size < 1 || s.Min < 1 || s.Max < s.Min || size < s.Min || size > s.Max) return false;
  // size & (size - 1) is zero only for powers of two: 256 & 255 = 0, while 384 & 383 = 256.
  if (s.Granularity == -1) return (size & (size - 1)) == 0;
  // With Min 64 and granularity 32, 128 passes because 64 % 32 = 0, while 100 fails.
  if (s.Granularity > 0) return (size - s.Min) % s.Granularity == 0;
  if (s.Granularity == 0) return size == s.Preferred;
  return false;
}

// ---- comThread ----

comThread::comThread() {
  // The thread starts before the wait, and the constructor blocks until loop reports ready, so
  // initError is settled by the time it returns.
  thread_ = std::thread([this] { loop(); });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ready_; });
}

comThread::~comThread() { close(); }

void comThread::loop() {
  Error err = sys::comInitialize();
  {
    std::lock_guard lock(mu_);
    initErr_ = err;
    ready_ = true;
    // When the apartment cannot be entered, marking the thread closed makes later run calls return
    // at once instead of waiting on a loop that never runs.
    if (err) closed_ = true;
  }
  cv_.notify_all();
  if (err) return;
  for (;;) {
    call* c = nullptr;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      // The queue can be empty here only once closed_ is set, so every call queued before close
      // still runs and its waiting caller is released.
      if (queue_.empty()) break;  // closed and drained
      c = queue_.front();
      queue_.pop_front();
    }
    (*c->action)();
    {
      std::lock_guard lock(mu_);
      c->finished = true;
    }
    cv_.notify_all();
  }
  // Reached only on the path where comInitialize succeeded.
  sys::comUninitialize();
}

void comThread::run(const std::function<void()>& action) {
  // The record lives on the caller's stack; it stays valid because run does not return until the
  // thread has set finished.
  call c{&action};
  std::unique_lock lock(mu_);
  // After close the action is skipped, so anything the closure would have written keeps its
  // initial value, such as an empty Error or a rate of 0.
  if (closed_) return;
  queue_.push_back(&c);
  cv_.notify_all();
  cv_.wait(lock, [&] { return c.finished; });
}

void comThread::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  // The join waits for the queue to drain; the joinable check lets the destructor's second close
  // skip the join.
  if (thread_.joinable()) thread_.join();
}

// ---- host callbacks ----

// The four entry points the driver calls on its own thread; they reach the driver through
// `current` because the driver passes no context.
struct hostEntry {
  static void bufferSwitch(std::int32_t index, std::int32_t) {
    // index & 1 keeps the half at 0 or 1 whatever the driver passes; the second argument is
    // ignored.
    if (Driver* d = current.load(std::memory_order_acquire)) d->bufferSwitch(index & 1);
  }
  static void* bufferSwitchTimeInfo(void* timeInfo, std::int32_t index, std::int32_t direct) {
    bufferSwitch(index, direct);
    return timeInfo;
  }
  static void sampleRateDidChange(double) { requestReset(); }
  static std::int32_t asioMessage(std::int32_t selector, std::int32_t value, void*, double*) {
    switch (selector) {
      case abi::kSelectorSupported:
        // Treats a selector as supported when its value lies between kEngineVersion and
        // kLatenciesChanged, so this relies on the numeric order of those constants.
        return value >= abi::kEngineVersion && value <= abi::kLatenciesChanged ? 1 : 0;
      case abi::kEngineVersion:
        return 2;
      case abi::kResetRequest:
      case abi::kBufferSizeChange:
        requestReset();
        return 1;
      case abi::kResyncRequest:
      case abi::kLatenciesChanged:
        return 1;
      default:
        return 0;  // time info (7) included: drivers then use the plain buffer switch
    }
  }
  static void requestReset() {
    // Only sets a flag; ResetRequested exchanges it back to false, so each request is reported
    // once.
    if (Driver* d = current.load(std::memory_order_acquire)) d->resetRequested_.store(true);
  }
};

namespace {
// The function-local static is initialised once, and Open calls this before loading so the record
// exists before any driver can call back.
const abi::callbacks* hostCallbacks() {
  // Created once per process; every driver gets the same record.
  static const abi::callbacks cbs{&hostEntry::bufferSwitch, &hostEntry::sampleRateDidChange, &hostEntry::asioMessage,
                                  &hostEntry::bufferSwitchTimeInfo};
  return &cbs;
}
}  // namespace

// ---- Driver ----

Driver::Driver(DriverInfo info) : info_(std::move(info)) {}

// Any error from Close is discarded here.
Driver::~Driver() { (void)Close(); }

std::string Driver::driverText() {
  char text[abi::kErrorMessageBytes] = {};
  abi::call<abi::GetErrorMessageFn>(obj_, abi::kGetErrorMessage, text);
  // strnlen bounds the scan when the driver leaves no terminating zero.
  std::string_view said(text, strnlen(text, sizeof text));
  // Drivers end their text with a newline now and then; it would break the zone's error and
  // the log line in two.
  const auto end = said.find_last_not_of(" \t\r\n\v\f");
  // "bad clock\r\n" becomes "bad clock", and text made only of whitespace becomes empty.
  return std::string(said.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

Result<std::unique_ptr<Driver>> Driver::Open(const DriverInfo& info) {
  std::lock_guard open(openMu);
  // The check and the later store of current both happen under openMu, so two concurrent Opens
  // cannot both succeed.
  if (current.load()) return fail(Error("ya hay un driver ASIO abierto"));
  (void)hostCallbacks();

  std::unique_ptr<Driver> d(new Driver(info));
  d->com_ = std::make_unique<comThread>();
  if (d->com_->initError()) {
    Error err = d->com_->initError();
    d->com_.reset();
    return fail(err);
  }
  Error err;
  d->com_->run([&] {
    abi::object* obj = nullptr;
    const std::int32_t hr = sys::createInstance(info.CLSID, &obj);
    if (hr < 0 || obj == nullptr) {
      err = errorf("no se pudo cargar %q (HRESULT %s)", info.Name, hresultText(hr));
      return;
    }
    d->obj_ = obj;
    // Init returns 0 on failure; the error text is read before the release, because it comes from
    // the object itself.
    if (abi::call<abi::InitFn>(obj, abi::kInit, sys::desktopWindow()) == 0) {
      err = errorf("el driver %q no se pudo inicializar: %s", info.Name, d->driverText());
      abi::call<abi::ReleaseFn>(obj, abi::kRelease);
      d->obj_ = nullptr;
      return;
    }
    std::int32_t in = 0, out = 0;
    if (abi::call<abi::GetChannelsFn>(obj, abi::kGetChannels, &in, &out) != abi::kOK) {
      // The object stays in obj_ here, and the cleanup below releases it on the COM thread.
      err = errorf("getChannels: %s", d->driverText());
      return;
    }
    d->numIn_ = in;
    d->numOut_ = out;
  });
  if (err) {
    d->com_->run([&] {
      if (d->obj_) abi::call<abi::ReleaseFn>(d->obj_, abi::kRelease);
      d->obj_ = nullptr;
    });
    d->com_->close();
    d->com_.reset();
    return fail(err);
  }
  // Published only after every step has succeeded; the release store pairs with the acquire loads
  // in the callbacks.
  current.store(d.get(), std::memory_order_release);
  return d;
}

double Driver::SampleRate() {
  // Stays 0 when the driver is closed or when the call fails.
  double rate = 0;
  com_->run([&] {
    if (obj_) abi::call<abi::GetSampleRateFn>(obj_, abi::kGetSampleRate, &rate);
  });
  return rate;
}

Error Driver::CanSampleRate(double rate) {
  // !(rate > 0) also rejects NaN, because every comparison with NaN is false.
  if (!(rate > 0) || std::isinf(rate)) return errorf("sample rate ASIO invalido: %v", rate);
  Error err;
  com_->run([&] {
    if (!obj_ || abi::call<abi::CanSampleRateFn>(obj_, abi::kCanSampleRate, rate) != abi::kOK) {
      err = errorf("el driver no admite %.0f Hz", rate);
    }
  });
  return err;
}

Error Driver::SetSampleRate(double rate) {
  Error err;
  com_->run([&] {
    // Checks the rate with canSampleRate first, so an unsupported rate gives the same message as
    // CanSampleRate.
    if (!obj_ || abi::call<abi::CanSampleRateFn>(obj_, abi::kCanSampleRate, rate) != abi::kOK) {
      err = errorf("el driver no admite %.0f Hz", rate);
      return;
    }
    if (abi::call<abi::SetSampleRateFn>(obj_, abi::kSetSampleRate, rate) != abi::kOK) {
      err = errorf("setSampleRate: %s", driverText());
    }
  });
  return err;
}

asio::BufferSizes Driver::sizesLocked() {
  std::int32_t mn = 0, mx = 0, pref = 0, gran = 0;
  // Without an object all four values are zero, and acceptableBufferSize then rejects every size
  // because Min is below 1.
  if (obj_) abi::call<abi::GetBufferSizeFn>(obj_, abi::kGetBufferSize, &mn, &mx, &pref, &gran);
  return {mn, mx, pref, gran};
}

asio::BufferSizes Driver::BufferSizes() {
  asio::BufferSizes sizes;
  com_->run([&] { sizes = sizesLocked(); });
  return sizes;
}

Error Driver::StartWithBuffer(std::vector<int> inputs, std::vector<int> outputs, std::int64_t requested,
                              Processor proc) {
  Error err;
  com_->run([&] {
    if (running_) {
      err = Error("el driver ya está en marcha");
      return;
    }
    if (!obj_) {
      err = Error("el driver ASIO esta cerrado");
      return;
    }
    const asio::BufferSizes s = sizesLocked();
    // A request of 0 means the driver's preferred size.
    const std::int64_t size = requested == 0 ? s.Preferred : requested;
    if (!acceptableBufferSize(size, s)) {
      err = errorf("buffer ASIO %d fuera de los tamaños admitidos (%d-%d, preferido %d, granularidad %d)", size, s.Min,
                   s.Max, s.Preferred, s.Granularity);
      return;
    }
    if (outputs.empty()) {
      err = Error("ASIO requiere al menos un canal de salida");
      return;
    }
    // Disarmed before any field that the buffer switch reads is rewritten.
    armed_.store(false);
    bufSize_ = size;
    proc_ = std::move(proc);
    infos_.clear();
    // Inputs come first and outputs after them, so bufferSwitch finds output i at infos_[nIn + i].
    for (int ch : inputs) infos_.push_back(abi::bufferInfo{1, ch, {nullptr, nullptr}});
    for (int ch : outputs) infos_.push_back(abi::bufferInfo{0, ch, {nullptr, nullptr}});
    inTypes_.clear();
    outTypes_.clear();
    for (const auto& info : infos_) {
      abi::channelInfo ci;
      ci.Channel = info.ChannelNum;
      ci.IsInput = info.IsInput;
      if (abi::call<abi::GetChannelInfoFn>(obj_, abi::kGetChannelInfo, &ci) != abi::kOK) {
        err = errorf("getChannelInfo(%d): %s", info.ChannelNum, driverText());
        return;
      }
      if (!supportedSampleType(ci.Type)) {
        err = errorf("formato de muestra no soportado: %d", ci.Type);
        return;
      }
      (info.IsInput ? inTypes_ : outTypes_).push_back(ci.Type);
    }
    const auto n = static_cast<std::size_t>(size);
    inBuf_.assign(inputs.size(), std::vector<float>(n));
    outBuf_.assign(outputs.size(), std::vector<float>(n));
    // The spans point into the float vectors, so those vectors must not be resized while the spans
    // are in use.
    inSpans_.assign(inBuf_.begin(), inBuf_.end());
    outSpans_.assign(outBuf_.begin(), outBuf_.end());
    if (abi::call<abi::CreateBuffersFn>(obj_, abi::kCreateBuffers, infos_.data(),
                                        static_cast<std::int32_t>(infos_.size()), static_cast<std::int32_t>(size),
                                        hostCallbacks()) != abi::kOK) {
      err = errorf("createBuffers: %s", driverText());
      return;
    }
    // A kOK answer from outputReady here means the driver supports it, and bufferSwitch then calls
    // it after every period.
    hasOutputReady_ = abi::call<abi::OutputReadyFn>(obj_, abi::kOutputReady) == abi::kOK;
    // Everything the buffer switch reads is in place; publish it before the driver's thread runs.
    armed_.store(true, std::memory_order_release);
    if (abi::call<abi::StartFn>(obj_, abi::kStart) != abi::kOK) {
      err = errorf("start: %s", driverText());
      armed_.store(false);
      // Start failed: the switch is disarmed and the created buffers disposed, while running_
      // stays false, so the next StartWithBuffer may try again.
      abi::call<abi::DisposeBuffersFn>(obj_, abi::kDisposeBuffers);
      return;
    }
    running_ = true;
  });
  return err;
}

Error Driver::stopLocked() {
  // Stopping when not running, or after the release, does nothing and returns no error.
  if (!running_ || !obj_) return {};
  Error stopErr, disposeErr;
  if (abi::call<abi::StopFn>(obj_, abi::kStop) != abi::kOK) stopErr = errorf("stop ASIO: %s", driverText());
  // Disarmed before the dispose, so a late buffer switch returns early instead of reading the
  // driver's freed buffers.
  armed_.store(false);
  if (abi::call<abi::DisposeBuffersFn>(obj_, abi::kDisposeBuffers) != abi::kOK) {
    disposeErr = errorf("dispose ASIO buffers: %s", driverText());
  }
  running_ = false;
  // The dispose is attempted even when stop fails, and both errors are returned together.
  return errors::join(stopErr, disposeErr);
}

Error Driver::Stop() {
  Error err;
  if (com_) com_->run([&] { err = stopLocked(); });
  return err;
}

Error Driver::Close() {
  // Close resets com_, so a second Close or the destructor after Close returns at once.
  if (!com_) return {};
  Error err;
  com_->run([&] {
    err = stopLocked();
    if (obj_) abi::call<abi::ReleaseFn>(obj_, abi::kRelease);
    obj_ = nullptr;
  });
  com_->close();
  com_.reset();
  std::lock_guard open(openMu);
  Driver* self = this;
  // Clears current only if it still holds this driver; openMu keeps an Open from interleaving.
  current.compare_exchange_strong(self, nullptr);
  return err;
}

void Driver::bufferSwitch(int index) {
  // Real-time: no lock, no allocation. The fields below were written before start and published
  // by armed_.
  if (!armed_.load(std::memory_order_acquire) || !proc_) return;
  const std::size_t nIn = inSpans_.size();
  // Converts each input channel of half `index` from the driver's sample type into its float
  // buffer.
  for (std::size_t i = 0; i < nIn; ++i) toFloat(inTypes_[i], infos_[i].Buffers[index], inSpans_[i]);
  // Outputs are zeroed first, so a processor that writes nothing produces silence.
  for (auto& buf : outBuf_) std::fill(buf.begin(), buf.end(), 0.0f);
  proc_(inSpans_, outSpans_);
  for (std::size_t i = 0; i < outSpans_.size(); ++i) {
    fromFloat(outTypes_[i], outSpans_[i], infos_[nIn + i].Buffers[index]);
  }
  if (hasOutputReady_) abi::call<abi::OutputReadyFn>(obj_, abi::kOutputReady);
}

Result<std::unique_ptr<Driver>> openASIODriver(const std::string& name) {
  auto drivers = ListDrivers();
  if (!drivers) return fail(drivers.error());
  std::vector<std::string> names;
  for (const auto& d : *drivers) {
    // The names must match exactly; the first match in sorted order is opened.
    if (d.Name == name) return Driver::Open(d);
    names.push_back(d.Name);
  }
  // The error lists every installed name in sorted order.
  return fail(errorf("driver ASIO %q no encontrado; drivers disponibles: %v", name, names));
}

}  // namespace lirato::audio::asio
