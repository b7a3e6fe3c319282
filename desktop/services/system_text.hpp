#pragma once
// The system's own words for a Windows error code (a registry status or an HRESULT), for the
// failures the app shows about its Windows integrations. Built on Windows only.

#include <string>

namespace lirato::desktop {

std::wstring systemText(long code);

}  // namespace lirato::desktop
