// A driver for tests on Windows, in the form a vendor ships one: an in-process COM server (a DLL
// exporting DllGetClassObject) registered under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO. The engine
// finds it in the registry and creates it with CoCreateInstance like any other driver, so the
// whole path from discovery to the real-time callback is exercised.
//
// Installing it is what a vendor's installer does: `regsvr32 lirato_asio_com_driver.dll` (or a
// call of DllRegisterServer) registers the class with this DLL's path as its in-process server
// and the driver under SOFTWARE\ASIO as "Lirato Test Driver"; DllUnregisterServer removes both.
//
// The device: 8 outputs of 32-bit integer samples, 44100 or 48000 Hz, buffers of 64 to 2048
// frames (256 preferred). From start to stop a thread of the driver's own calls the buffer
// switch at the pace the rate and buffer size give. When LIRATO_COM_DRIVER_OUT names a folder,
// what the host wrote to output channel N is appended to "channel-N.s16" in it as 16-bit
// little-endian samples (the top half of each 32-bit sample), flushed about every second, so a
// test can check which zone's tone reached which channel.
//
// When LIRATO_COM_DRIVER_RESET names a file, the driver's thread looks for it about every 100 ms
// while running; once it is there, the driver deletes it and asks the host for a reset, as a
// real driver does when its panel changed the buffer size or its interface blinked. Deleting it
// first makes the request a single event: the driver a restarted host opens plays on.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/asio/driver_abi.hpp"
#include "audio/asio/driver_object.hpp"
#include "audio/asio/samples.hpp"

namespace {

namespace abi = lirato::audio::asio::abi;
using lirato::audio::asio::copyErrorText;
using lirato::audio::asio::DriverImplementation;

// {6C1B7E52-3A9D-4F0E-8B27-5D4C9A1E0F63}: the class id the test registration names.
constexpr CLSID kClassId = {0x6c1b7e52, 0x3a9d, 0x4f0e, {0x8b, 0x27, 0x5d, 0x4c, 0x9a, 0x1e, 0x0f, 0x63}};

constexpr std::int32_t kOutputs = 8;
constexpr std::int32_t kSampleBytes = 4;  // Int32LSB

std::atomic<long> gObjects{0};  // live drivers and factories, for DllCanUnloadNow
std::atomic<long> gLocks{0};

class ComTestDriver final : public DriverImplementation {
 public:
  ComTestDriver() { gObjects.fetch_add(1); }
  ~ComTestDriver() override {
    stopPacer();
    closeFiles();
    gObjects.fetch_sub(1);
  }

  bool init(void*) override { return true; }
  void errorMessage(char (&text)[abi::kErrorMessageBytes]) override { copyErrorText(text, error_.c_str()); }

  abi::ErrorCode start() override {
    std::lock_guard lock(mu_);
    if (cbs_ == nullptr) return abi::kInvalidMode;
    if (!pacer_.joinable()) pacer_ = std::jthread([this](std::stop_token stop) { paceLoop(stop); });
    return abi::kOK;
  }
  abi::ErrorCode stop() override {
    stopPacer();
    flushFiles();
    return abi::kOK;
  }
  abi::ErrorCode getChannels(std::int32_t* in, std::int32_t* out) override {
    *in = 0;
    *out = kOutputs;
    return abi::kOK;
  }
  abi::ErrorCode getBufferSize(std::int32_t* mn, std::int32_t* mx, std::int32_t* pref, std::int32_t* gran) override {
    *mn = 64;
    *mx = 2048;
    *pref = 256;
    *gran = -1;
    return abi::kOK;
  }
  abi::ErrorCode canSampleRate(double rate) override {
    return rate == 44100.0 || rate == 48000.0 ? abi::kOK : abi::kNoClock;
  }
  abi::ErrorCode getSampleRate(double* rate) override {
    *rate = rate_;
    return abi::kOK;
  }
  abi::ErrorCode setSampleRate(double rate) override {
    if (canSampleRate(rate) != abi::kOK) return abi::kNoClock;
    rate_ = rate;
    return abi::kOK;
  }
  abi::ErrorCode getChannelInfo(abi::channelInfo* info) override {
    if (info->IsInput != 0 || info->Channel < 0 || info->Channel >= kOutputs) {
      error_ = "canal inexistente";
      return abi::kInvalidParameter;
    }
    info->IsActive = 0;
    info->ChannelGroup = 0;
    info->Type = lirato::audio::asio::kInt32LSB;
    std::snprintf(info->Name, sizeof info->Name, "Salida %d", static_cast<int>(info->Channel + 1));
    return abi::kOK;
  }
  abi::ErrorCode createBuffers(abi::bufferInfo* infos, std::int32_t count, std::int32_t size,
                               const abi::callbacks* cbs) override {
    if (count <= 0 || count > kOutputs || size < 64 || size > 2048 || cbs == nullptr) return abi::kInvalidParameter;
    std::lock_guard lock(mu_);
    channels_.clear();
    for (std::int32_t i = 0; i < count; ++i) {
      if (infos[i].IsInput != 0 || infos[i].ChannelNum < 0 || infos[i].ChannelNum >= kOutputs) {
        channels_.clear();
        return abi::kInvalidParameter;
      }
      Channel ch;
      ch.number = infos[i].ChannelNum;
      for (auto& half : ch.halves) half.assign(static_cast<std::size_t>(size) * kSampleBytes, 0);
      channels_.push_back(std::move(ch));
    }
    // The host's pointers are handed out only once the vector no longer moves.
    for (std::int32_t i = 0; i < count; ++i) {
      auto& ch = channels_[static_cast<std::size_t>(i)];
      infos[i].Buffers[0] = ch.halves[0].data();
      infos[i].Buffers[1] = ch.halves[1].data();
    }
    size_ = size;
    cbs_ = cbs;
    openFiles();
    return abi::kOK;
  }
  abi::ErrorCode disposeBuffers() override {
    stopPacer();
    std::lock_guard lock(mu_);
    closeFilesLocked();
    channels_.clear();
    cbs_ = nullptr;
    return abi::kOK;
  }
  abi::ErrorCode outputReady() override { return abi::kNotPresent; }

 private:
  struct Channel {
    std::int32_t number = 0;
    std::vector<unsigned char> halves[2];
    std::FILE* file = nullptr;
  };

  void openFiles() {
    // The process's environment itself (not a C runtime's copy of it): the host sets it.
    wchar_t dir[MAX_PATH];
    const DWORD len = GetEnvironmentVariableW(L"LIRATO_COM_DRIVER_OUT", dir, MAX_PATH);
    if (len == 0 || len >= MAX_PATH) return;
    for (auto& ch : channels_) {
      const std::wstring path = std::wstring(dir, len) + L"\\channel-" + std::to_wstring(ch.number) + L".s16";
      ch.file = _wfopen(path.c_str(), L"wb");
    }
  }
  void flushFiles() {
    std::lock_guard lock(mu_);
    for (auto& ch : channels_)
      if (ch.file != nullptr) std::fflush(ch.file);
  }
  void closeFilesLocked() {
    for (auto& ch : channels_) {
      if (ch.file != nullptr) std::fclose(ch.file);
      ch.file = nullptr;
    }
  }
  void closeFiles() {
    std::lock_guard lock(mu_);
    closeFilesLocked();
  }
  void stopPacer() {
    if (pacer_.joinable()) {
      pacer_.request_stop();
      pacer_.join();
    }
  }

  // Records what the host left in half `index` of every channel.
  void record(int index) {
    std::lock_guard lock(mu_);
    for (auto& ch : channels_) {
      if (ch.file == nullptr) continue;
      const auto& half = ch.halves[index];
      std::vector<unsigned char> out(half.size() / 2);
      for (std::size_t s = 0; s < half.size() / kSampleBytes; ++s) {
        out[2 * s] = half[kSampleBytes * s + 2];
        out[2 * s + 1] = half[kSampleBytes * s + 3];
      }
      std::fwrite(out.data(), 1, out.size(), ch.file);
    }
  }

  // The reset trigger's path, read from the process's environment like the output folder.
  static std::wstring resetTrigger() {
    wchar_t path[MAX_PATH];
    const DWORD len = GetEnvironmentVariableW(L"LIRATO_COM_DRIVER_RESET", path, MAX_PATH);
    if (len == 0 || len >= MAX_PATH) return {};
    return std::wstring(path, len);
  }

  // From the driver's own thread between two buffer switches, where a driver's control panel or
  // device watch would raise it.
  static void raiseResetWhenAsked(const std::wstring& trigger, const abi::callbacks* cbs) {
    if (trigger.empty() || GetFileAttributesW(trigger.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    if (!DeleteFileW(trigger.c_str())) return;  // asked once: whoever deleted it raises it
    if (cbs->asioMessage(abi::kSelectorSupported, abi::kResetRequest, nullptr, nullptr) == 1) {
      cbs->asioMessage(abi::kResetRequest, 0, nullptr, nullptr);
    }
  }

  void paceLoop(std::stop_token stop) {
    const abi::callbacks* cbs = nullptr;
    {
      std::lock_guard lock(mu_);
      cbs = cbs_;
    }
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(size_) / rate_));
    auto next = std::chrono::steady_clock::now() + period;
    auto flushAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const std::wstring trigger = resetTrigger();
    auto lookAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    int index = 0;
    std::mutex waitMu;
    std::condition_variable_any waitCv;
    for (;;) {
      {
        std::unique_lock lock(waitMu);
        waitCv.wait_until(lock, stop, next, [] { return false; });
      }
      if (stop.stop_requested()) return;
      cbs->bufferSwitch(index, 1);
      record(index);
      index ^= 1;
      next += period;
      // Behind by more than a buffer (a loaded machine): catch up with the clock, not in a burst.
      if (const auto now = std::chrono::steady_clock::now(); now > next + period) next = now + period;
      if (next > flushAt) {
        flushFiles();
        flushAt = next + std::chrono::seconds(1);
      }
      if (next > lookAt) {
        raiseResetWhenAsked(trigger, cbs);
        lookAt = next + std::chrono::milliseconds(100);
      }
    }
  }

  std::mutex mu_;  // guards channels_, cbs_ and the files
  std::vector<Channel> channels_;
  const abi::callbacks* cbs_ = nullptr;
  std::int32_t size_ = 0;
  double rate_ = 48000;  // changed only while stopped
  std::string error_;
  std::jthread pacer_;
};

// The class factory COM asks the DLL for. COM objects end through Release, never through a
// delete of the interface pointer, so the interface has no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Factory final : public IClassFactory {
 public:
  Factory() { gObjects.fetch_add(1); }
  virtual ~Factory() { gObjects.fetch_sub(1); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // The driver interface is asked for by the driver's own class id.
    if (!IsEqualIID(riid, kClassId) && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *out = lirato::audio::asio::makeDriverObject(std::make_unique<ComTestDriver>());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      gLocks.fetch_add(1);
    } else {
      gLocks.fetch_sub(1);
    }
    return S_OK;
  }

 private:
  std::atomic<long> refs_{1};
};
#pragma GCC diagnostic pop

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, kClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory;
  const HRESULT hr = factory->QueryInterface(riid, out);
  factory->Release();
  return hr;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return gObjects.load() == 0 && gLocks.load() == 0 ? S_OK : S_FALSE;
}

namespace {

constexpr const wchar_t* kClassKey = L"SOFTWARE\\Classes\\CLSID\\{6C1B7E52-3A9D-4F0E-8B27-5D4C9A1E0F63}";
constexpr const wchar_t* kDriverKey = L"SOFTWARE\\ASIO\\Lirato Test Driver";
constexpr const wchar_t* kClassText = L"{6C1B7E52-3A9D-4F0E-8B27-5D4C9A1E0F63}";
constexpr const wchar_t* kDescription = L"Lirato Test Driver";

LONG setString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return rc;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&DllRegisterServer), &self)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  wchar_t path[MAX_PATH];
  const DWORD len = GetModuleFileNameW(self, path, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return E_FAIL;
  const std::wstring server = std::wstring(kClassKey) + L"\\InprocServer32";
  for (const LONG rc :
       {setString(kClassKey, nullptr, kDescription), setString(server, nullptr, std::wstring(path, len)),
        setString(server, L"ThreadingModel", L"Apartment"), setString(kDriverKey, L"CLSID", kClassText),
        setString(kDriverKey, L"Description", kDescription)}) {
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
  }
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const LONG a = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDriverKey);
  const LONG b = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
  for (const LONG rc : {a, b}) {
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
  }
  return S_OK;
}
