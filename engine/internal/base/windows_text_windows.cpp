/*
 * Converts between UTF-8 and UTF-16 with the Windows code page functions, and turns system error
 * codes into trimmed UTF-8 messages.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "base/format.hpp"
#include "base/windows_text.hpp"

namespace lirato::windows {

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // A first call with no buffer measures the output; the second fills a string of exactly that
  // size. A failed conversion gives an empty string.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (chars <= 0) return {};
  std::wstring out(static_cast<std::size_t>(chars), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), chars);
  return out;
}

std::string systemText(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD len =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, which LocalFree must then
  // release.
  std::string message = text != nullptr ? narrow(std::wstring_view(text, len)) : std::string();
  if (text != nullptr) LocalFree(text);
  // Strips any run of trailing line breaks, spaces and full stops, so "Access is denied.\r\n"
  // becomes "Access is denied".
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = format("error de sistema %d", static_cast<std::int64_t>(code));
  return message;
}

}  // namespace lirato::windows
