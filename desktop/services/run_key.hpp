#pragma once
// The current user's "Run" key of the Windows registry
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run): programs named there start
// when the user logs on. Kept free of Qt so that the Windows side builds with the system headers
// alone; texts are UTF-16 as the registry keeps them.

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace lirato::desktop {

class RunKey {
 public:
  virtual ~RunKey() = default;
  // The data of the value `name`, or none when there is no such value. Errors are the system's text.
  virtual std::expected<std::optional<std::wstring>, std::wstring> read(const std::wstring& name) const = 0;
  // Creates or replaces the value `name` as a text value.
  virtual std::expected<void, std::wstring> write(const std::wstring& name, const std::wstring& data) = 0;
  // Deletes the value `name`; a value that is not there is no error.
  virtual std::expected<void, std::wstring> remove(const std::wstring& name) = 0;
};

// The real key (Windows builds only).
std::unique_ptr<RunKey> currentUserRunKey();

}  // namespace lirato::desktop
