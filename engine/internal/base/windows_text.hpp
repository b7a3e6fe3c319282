#pragma once

// Texts crossing the Windows API: UTF-16 there, UTF-8 everywhere in the engine. Defined only in
// the Windows build (windows_text_windows.cpp), for the other `_windows.cpp` files.

#include <string>
#include <string_view>

namespace lirato::windows {

std::string narrow(std::wstring_view text);
std::wstring widen(std::string_view text);

// The system's own text for an error code (GetLastError, a registry result), without its
// trailing line break and full stop, or "error de sistema N" when the system has none.
std::string systemText(unsigned long code);

}  // namespace lirato::windows
