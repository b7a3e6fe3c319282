// The driver host against a real in-process COM driver: registered in the Windows registry by its
// own DllRegisterServer, listed from HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, created with
// CoCreateInstance on the host's apartment thread, and driven from the driver's own thread.

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/asio/host.hpp"
#include "support/temp_dir.hpp"

namespace lirato::testing {
namespace {

using namespace audio::asio;
using namespace std::chrono_literals;

constexpr const char* kDriverName = "Lirato Test Driver";

std::filesystem::path besideThisProgram(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, len)).parent_path() / name;
}

// Loads the driver DLL and calls one of its registration entry points.
HRESULT callRegistration(const char* entry) {
  HMODULE dll = LoadLibraryW(besideThisProgram(L"lirato_asio_com_driver.dll").c_str());
  if (dll == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  using Fn = HRESULT(STDAPICALLTYPE*)();
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, entry)));
  const HRESULT hr = fn != nullptr ? fn() : E_NOTIMPL;
  FreeLibrary(dll);
  return hr;
}

LONG setString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return rc;
}

class ComDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const HRESULT hr = callRegistration("DllRegisterServer");
    // Registering under HKEY_LOCAL_MACHINE needs an administrator on Windows (Wine grants it).
    if (hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) GTEST_SKIP() << "registering a driver needs an administrator";
    ASSERT_EQ(hr, S_OK);
  }
  void TearDown() override { (void)callRegistration("DllUnregisterServer"); }
};

TEST_F(ComDriverTest, ListedFromTheRegistryAndUninstalledAgain) {
  auto names = AvailableDrivers();
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_NE(std::find(names->begin(), names->end(), kDriverName), names->end());

  ASSERT_EQ(callRegistration("DllUnregisterServer"), S_OK);
  names = AvailableDrivers();
  if (names) {
    EXPECT_EQ(std::find(names->begin(), names->end(), kDriverName), names->end());
  }
}

// Each output channel gets its own constant; what the driver recorded per channel must be that
// channel's constant, which shows the host's buffers reach the right device channels.
TEST_F(ComDriverTest, DriverThreadRunsTheBufferSwitchAndEachChannelGetsItsOwnSamples) {
  TempDir dir;
  ASSERT_TRUE(SetEnvironmentVariableW(L"LIRATO_COM_DRIVER_OUT", dir.path().wstring().c_str()));
  auto list = ListDrivers();
  ASSERT_TRUE(list) << list.error().text();
  auto it = std::find_if(list->begin(), list->end(), [](const DriverInfo& d) { return d.Name == kDriverName; });
  ASSERT_NE(it, list->end());

  auto driver = Driver::Open(*it);
  ASSERT_TRUE(driver) << driver.error().text();
  EXPECT_EQ((*driver)->Channels(), std::make_pair(0, 8));
  ASSERT_FALSE((*driver)->SetSampleRate(44100));
  EXPECT_EQ((*driver)->SampleRate(), 44100);
  EXPECT_TRUE((*driver)->SetSampleRate(22050));  // refused by the device

  const std::vector<int> outputs = {1, 4, 7};
  const std::vector<float> levels = {0.125f, -0.25f, 0.5f};
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  std::thread::id callbackThread;
  ASSERT_FALSE((*driver)->StartWithBuffer({}, outputs, 256, [&](auto, std::span<const std::span<float>> outs) {
    for (std::size_t c = 0; c < outs.size(); ++c) std::fill(outs[c].begin(), outs[c].end(), levels[c]);
    std::lock_guard lock(mu);
    ++calls;
    callbackThread = std::this_thread::get_id();
    cv.notify_all();
  }));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return calls >= 40; }));
    EXPECT_NE(callbackThread, std::this_thread::get_id());
  }
  EXPECT_FALSE((*driver)->Stop());
  EXPECT_FALSE((*driver)->Close());
  SetEnvironmentVariableW(L"LIRATO_COM_DRIVER_OUT", nullptr);

  for (std::size_t c = 0; c < outputs.size(); ++c) {
    const auto file = dir.path() / ("channel-" + std::to_string(outputs[c]) + ".s16");
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const auto bytes = std::filesystem::file_size(file);
    ASSERT_GE(bytes, 40u * 256 * 2) << file;
    std::FILE* f = _wfopen(file.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::int16_t> samples(bytes / 2);
    ASSERT_EQ(std::fread(samples.data(), 2, samples.size(), f), samples.size());
    std::fclose(f);
    const int expected = static_cast<int>(levels[c] * 32768.0f);
    const auto off =
        std::count_if(samples.begin(), samples.end(), [&](std::int16_t s) { return std::abs(s - expected) > 1; });
    EXPECT_EQ(off, 0) << "channel " << outputs[c] << " expected " << expected << ", first " << samples.front();
  }
}

// A registration whose DLL is gone: Windows answers a missing module, Wine access denied; either
// way the driver cannot be loaded and says so.
TEST_F(ComDriverTest, MissingDriverDllIsReportedAsUnloadable) {
  const std::wstring clsid = L"{6C1B7E52-3A9D-4F0E-8B27-5D4C9A1E0F64}";
  const std::wstring classKey = L"SOFTWARE\\Classes\\CLSID\\" + clsid;
  const std::wstring driverKey = L"SOFTWARE\\ASIO\\Lirato Missing Driver";
  ASSERT_EQ(setString(classKey + L"\\InprocServer32", nullptr, besideThisProgram(L"no-such-driver.dll").wstring()),
            ERROR_SUCCESS);
  ASSERT_EQ(setString(classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"), ERROR_SUCCESS);
  ASSERT_EQ(setString(driverKey, L"CLSID", clsid), ERROR_SUCCESS);

  auto list = ListDrivers();
  ASSERT_TRUE(list) << list.error().text();
  auto it =
      std::find_if(list->begin(), list->end(), [](const DriverInfo& d) { return d.Name == "Lirato Missing Driver"; });
  ASSERT_NE(it, list->end());
  auto driver = Driver::Open(*it);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, driverKey.c_str());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey.c_str());
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().text().rfind("no se pudo cargar \"Lirato Missing Driver\" (HRESULT ", 0), 0u)
      << driver.error().text();

  // The failed load left nothing open: the real driver can be opened next.
  list = ListDrivers();
  ASSERT_TRUE(list);
  it = std::find_if(list->begin(), list->end(), [](const DriverInfo& d) { return d.Name == kDriverName; });
  ASSERT_NE(it, list->end());
  auto good = Driver::Open(*it);
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_FALSE((*good)->Close());
}

}  // namespace
}  // namespace lirato::testing
