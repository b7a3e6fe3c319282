#pragma once
// Records of the JSON-lines protocol between the desktop app and the engine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/records.hpp"

namespace lirato::control {

struct DesktopZone {
  std::string ZoneID;
  std::string Name;
  std::string Playlist;            // the assigned playlist's name; empty when none
  std::vector<std::string> Songs;  // song identifiers in playlist order
  std::optional<std::int64_t> PositionMS;
  std::optional<std::int64_t> DurationMS;
  std::optional<double> LevelDBFS;  // peak of the last second after the volume; absent in silence
};

// The output runs at the driver's buffer size instead of the stored one, which it refused.
struct DesktopBufferFallback {
  std::int64_t Stored = 0;
  std::int64_t Used = 0;
};

// The codes of the "log" events that open or close a state the app shows while it lasts (the
// message is the log's line, for people); a plain log line has no code.
inline constexpr std::string_view kNoticeJournalBlocked = "journal_blocked";  // commands wait for the disk
inline constexpr std::string_view kNoticeJournalResumed = "journal_resumed";
inline constexpr std::string_view kNoticeClockDiffers = "clock_differs";  // PC and server clocks a minute apart
inline constexpr std::string_view kNoticeClockAgrees = "clock_agrees";
inline constexpr std::string_view kNoticeConfigTooLarge = "config_too_large";  // the zones keep the last one
inline constexpr std::string_view kNoticeConfigFits = "config_fits";

struct DesktopEvent {
  std::string Type;  // "connection", "status", "command_result", "log" or "startup_error"
  std::string Channel;
  // "startup_error": the kind of failure (see StartupFailure); "log": the notice it opens or
  // closes (kNotice*), empty for a plain line.
  std::string Code;
  bool Connected = false;
  std::string Message;
  Time At = kZeroTime;
  std::optional<control::Report> Report;
  std::vector<DesktopZone> Zones;
  std::optional<DesktopBufferFallback> BufferFallback;  // "status" only
  std::string RequestID;
  std::optional<control::Result> Result;
};

struct DesktopRequest {
  std::string RequestID;
  std::string ZoneID;
  std::int64_t ConfigRevision = 0;
  std::string Action;
  std::optional<std::string> SongID;
  std::optional<std::int64_t> Volume;
};

// The settings the desktop may see and change (never the credential).
struct DesktopSettings {
  std::string Backend;
  std::string Server;
  std::string Driver;
  std::int64_t SampleRate = 0;
  std::int64_t Buffer = 0;
  std::int64_t Channels = 0;
  std::string Mode;
};

Json toJSON(const DesktopZone& z);
Json toJSON(const DesktopEvent& e);
Json toJSON(const DesktopSettings& s);

// Strict decoding: members the record does not define, wrong types and out-of-range integers
// are errors; nothing but white space may follow the one JSON value.
lirato::Result<DesktopRequest> decodeDesktopRequest(std::string_view line);
// A settings object with exactly the known members (any subset), strictly typed.
lirato::Error fromJSONStrict(const nlohmann::json& j, DesktopSettings& out);

// The operation names a desktop may ask for, in table order, then "playlist_read".
std::vector<std::string> DesktopCapabilities();

}  // namespace lirato::control
