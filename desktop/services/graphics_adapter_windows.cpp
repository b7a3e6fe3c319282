#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <dxgi.h>
#include <windows.h>

#include "services/graphics_adapter.hpp"

namespace lirato::desktop {

namespace {

// Windows' own rasteriser, the adapter of its basic display mode ("Microsoft Basic Render
// Driver"): vendor 0x1414, device 0x8c.
constexpr UINT kMicrosoftVendor = 0x1414;
constexpr UINT kBasicRenderDevice = 0x8c;

}  // namespace

bool onlySoftwareGraphics() {
  // A remote-desktop session draws without the machine's GPU.
  if (GetSystemMetrics(SM_REMOTESESSION) != 0) return true;
  IDXGIFactory1* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))) || factory == nullptr) {
    return false;  // nothing known: Qt's default stays
  }
  bool hardware = false;
  IDXGIAdapter1* adapter = nullptr;
  for (UINT i = 0; !hardware && factory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; ++i) {
    DXGI_ADAPTER_DESC1 desc{};
    if (SUCCEEDED(adapter->GetDesc1(&desc))) {
      const bool software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0 ||
                            (desc.VendorId == kMicrosoftVendor && desc.DeviceId == kBasicRenderDevice);
      hardware = !software;
    }
    adapter->Release();
  }
  factory->Release();
  return !hardware;
}

}  // namespace lirato::desktop
