#pragma once
// What the host needs of the operating system: the driver registrations, a COM apartment on
// the driver's own thread, object creation and the desktop window. system_windows.cpp makes the
// real registry and COM calls; system_posix.cpp is the stand-in of machines without them (see
// installed_drivers.hpp), with the same outcomes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/asio/driver_abi.hpp"
#include "base/error.hpp"

namespace lirato::audio::asio::sys {

// The subkey names under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO. `openErr` is the system's reason when
// the key itself cannot be opened; `err` a failure while reading the names.
struct Subkeys {
  std::vector<std::string> names;
  Error openErr;
  Error err;
};
Subkeys asioSubkeys();

// The "CLSID" value of subkey `name` parsed as a braced GUID; none when the subkey cannot be
// opened, lacks the value or holds something unparsable.
std::optional<abi::Guid> driverClsid(const std::string& name);

// Enters and leaves a single-threaded COM apartment on the calling thread.
Error comInitialize();
void comUninitialize();

// Creates the in-process object of class `clsid`, asking for the interface of the same id.
// Returns the HRESULT; on success *out holds the object with one reference.
std::int32_t createInstance(const abi::Guid& clsid, abi::object** out);

// The handle drivers are initialised with.
void* desktopWindow();

}  // namespace lirato::audio::asio::sys
