#pragma once
// The stand-in for the registry and COM on machines without them: a process-wide table of
// registry entries under SOFTWARE\ASIO (a name and its "CLSID" text) and of object classes (a
// class id and a factory). The host reaches both only through system.hpp, exactly as it reaches
// the real registry and CoCreateInstance on Windows, so a driver installed here goes through
// the whole discovery and loading path.
//
// At start the table holds the JACK driver ("JACK"). Tests install their own drivers.

#include <functional>
#include <optional>
#include <string>

#include "audio/asio/driver_abi.hpp"

namespace lirato::audio::asio::standin {

// Makes a new driver object with one reference, or null when the class cannot be created.
using Factory = std::function<abi::object*()>;

// The class id under which the JACK driver is installed.
abi::Guid jackClassId();

// A subkey `name` under SOFTWARE\ASIO with the given "CLSID" value, or without one.
void setRegistryEntry(const std::string& name, std::optional<std::string> clsid);
void removeRegistryEntry(const std::string& name);
// Whether the SOFTWARE\ASIO key exists at all.
void setAsioKeyPresent(bool present);

void registerClass(const abi::Guid& clsid, Factory factory);
void unregisterClass(const abi::Guid& clsid);

// Both at once: what a driver's installer does.
void installDriver(const std::string& name, const abi::Guid& clsid, Factory factory);
void uninstallDriver(const std::string& name, const abi::Guid& clsid);

// The registry form of a class id, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string guidText(const abi::Guid& g);

}  // namespace lirato::audio::asio::standin
