// Registry and COM stand-in for machines without them (see installed_drivers.hpp). The
// outcomes match the Windows calls: a missing key fails with the system's text, a subkey without
// a usable "CLSID" is skipped by the caller, an unknown class answers REGDB_E_CLASSNOTREG, and
// objects can only be created on a thread that entered an apartment.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "audio/asio/host.hpp"
#include "audio/asio/installed_drivers.hpp"
#include "audio/asio/jack_driver.hpp"
#include "audio/asio/system.hpp"

namespace lirato::audio::asio {

namespace {

constexpr std::int32_t kClassNotRegistered = static_cast<std::int32_t>(0x80040154u);
constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0x800401F0u);

struct guidLess {
  bool operator()(const abi::Guid& a, const abi::Guid& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

struct table {
  std::mutex mu;  // guards every field
  bool keyPresent = true;
  std::map<std::string, std::optional<std::string>> entries;
  std::map<abi::Guid, standin::Factory, guidLess> classes;
};

table& installed() {
  static table* t = [] {
    auto* fresh = new table;  // process lifetime: drivers may be looked up during shutdown
    const abi::Guid jack = standin::jackClassId();
    fresh->entries["JACK"] = standin::guidText(jack);
    fresh->classes[jack] = [] { return makeDriverObject(newJackDriver()); };
    return fresh;
  }();
  return *t;
}

thread_local bool apartment = false;

}  // namespace

namespace standin {

abi::Guid jackClassId() {
  return abi::Guid{0x6a1c2f4eu, 0x2b7d, 0x4c1a, {0x9e, 0x51, 0x4c, 0x49, 0x52, 0x41, 0x54, 0x4f}};
}

std::string guidText(const abi::Guid& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, unsigned{g.Data2},
                unsigned{g.Data3}, unsigned{g.Data4[0]}, unsigned{g.Data4[1]}, unsigned{g.Data4[2]},
                unsigned{g.Data4[3]}, unsigned{g.Data4[4]}, unsigned{g.Data4[5]}, unsigned{g.Data4[6]},
                unsigned{g.Data4[7]});
  return buf;
}

void setRegistryEntry(const std::string& name, std::optional<std::string> clsid) {
  table& t = installed();
  std::lock_guard lock(t.mu);
  t.entries[name] = std::move(clsid);
}

void removeRegistryEntry(const std::string& name) {
  table& t = installed();
  std::lock_guard lock(t.mu);
  t.entries.erase(name);
}

void setAsioKeyPresent(bool present) {
  table& t = installed();
  std::lock_guard lock(t.mu);
  t.keyPresent = present;
}

void registerClass(const abi::Guid& clsid, Factory factory) {
  table& t = installed();
  std::lock_guard lock(t.mu);
  t.classes[clsid] = std::move(factory);
}

void unregisterClass(const abi::Guid& clsid) {
  table& t = installed();
  std::lock_guard lock(t.mu);
  t.classes.erase(clsid);
}

void installDriver(const std::string& name, const abi::Guid& clsid, Factory factory) {
  registerClass(clsid, std::move(factory));
  setRegistryEntry(name, guidText(clsid));
}

void uninstallDriver(const std::string& name, const abi::Guid& clsid) {
  removeRegistryEntry(name);
  unregisterClass(clsid);
}

}  // namespace standin

namespace sys {

Subkeys asioSubkeys() {
  table& t = installed();
  std::lock_guard lock(t.mu);
  Subkeys out;
  // The text Windows gives for a missing key.
  if (!t.keyPresent) {
    out.openErr = Error("El sistema no puede encontrar el archivo especificado.");
    return out;
  }
  for (const auto& [name, clsid] : t.entries) out.names.push_back(name);
  return out;
}

std::optional<abi::Guid> driverClsid(const std::string& name) {
  table& t = installed();
  std::lock_guard lock(t.mu);
  auto it = t.entries.find(name);
  if (it == t.entries.end() || !it->second) return std::nullopt;
  return parseGuid(*it->second);
}

Error comInitialize() {
  apartment = true;
  return {};
}

void comUninitialize() { apartment = false; }

std::int32_t createInstance(const abi::Guid& clsid, abi::object** out) {
  *out = nullptr;
  if (!apartment) return kNotInitialized;
  standin::Factory factory;
  {
    table& t = installed();
    std::lock_guard lock(t.mu);
    auto it = t.classes.find(clsid);
    if (it == t.classes.end()) return kClassNotRegistered;
    factory = it->second;
  }
  // Called without the table's lock: a driver's constructor may take its time.
  abi::object* obj = factory();
  if (obj == nullptr) return kFail;
  *out = obj;
  return 0;
}

void* desktopWindow() {
  static int window = 0;  // any stable, non-null handle
  return &window;
}

}  // namespace sys

}  // namespace lirato::audio::asio
