#pragma once
// The engine's local configuration record, stored as config.json in the data folder.

#include <cstdint>
#include <string>

#include "audio/asio/config.hpp"
#include "base/error.hpp"

namespace lirato::localconfig {

struct Config {
  std::string Backend;          // "oto" or "asio"; empty counts as "asio"
  std::string Server;           // management server base address (HTTPS)
  std::string Driver;           // exact ASIO driver name (empty for "oto")
  std::int64_t SampleRate = 0;  // ASIO sample rate in Hz (0 for "oto")
  std::int64_t Buffer = 0;      // ASIO buffer size in frames (0 for "oto")
  std::int64_t Channels = 0;    // ASIO output channels, 0 = automatic
  std::string Mode;             // "mono" or "stereo"
  std::string Credential;       // the protected credential bytes (never the token itself)

  std::string BackendName() const { return Backend.empty() ? "asio" : Backend; }
  audio::asio::Config Audio() const { return {Driver, SampleRate, Buffer, Channels, 0}; }

  // The first rule the record breaks, or no error.
  Error Validate() const;
};

// config.json text: two-space indentation, keys in record order, "backend" left out when
// empty, the credential in standard Base64, no final line feed.
std::string marshal(const Config& c);
// The largest config.json read. The largest file a configuring command can write is far
// smaller: the desktop bridge reads at most 65537 bytes, whose token grows by a third once
// sealed and written in Base64 (under 90 KB in all), and the Windows command line holds at most
// 32767 characters (with the 16384-byte console token, under 250 KB even if every character
// needed a six-byte escape). A larger file is not a configuration, and it is refused before a
// byte of it is read.
inline constexpr std::uint64_t kMaxConfigBytes = 1024 * 1024;

// Reads config.json text; unknown keys are ignored, absent ones stay zero. Any other fault
// (not JSON, a NUL byte, nesting past the JSON depth limit, a wrong type, a number out of range,
// bad Base64) is an error.
Result<Config> unmarshal(std::string_view text);

}  // namespace lirato::localconfig
