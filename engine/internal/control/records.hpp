#pragma once
// The records the engine exchanges with the management server, keeps in its command journal
// and nests in desktop events, with their fixed vocabularies.
//
// JSON rules, both ways:
// - written members follow the record's own order; nullable members are written as null, never
//   left out (the one exception: a Command's song_id is left out when absent);
// - on input, unknown members are ignored and an absent member reads as the zero value; a
//   member of the wrong type, or an integer outside signed 64 bits, is a decoding error (the
//   JSON library would otherwise wrap or truncate it quietly);
// - times are RFC 3339 text, written in UTC with a "Z".
// Lists whose null and [] mean different things (zones, songs, output channels) are optional
// vectors so that the difference survives decoding.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace lirato::control {

// Written JSON keeps insertion order, which is the records' member order.
using Json = nlohmann::ordered_json;

// Playback profiles.
inline constexpr std::string_view kProfileConfigurationOnly = "configuration_only";
inline constexpr std::string_view kProfileSharedStereoMP3 = "shared_stereo_mp3";
inline constexpr std::string_view kProfileSharedMonoMP3 = "shared_mono_mp3";
// Channel modes.
inline constexpr std::string_view kChannelModeMono = "mono";
inline constexpr std::string_view kChannelModeStereo = "stereo";
// Actions (the desktop adds "volume").
inline constexpr std::string_view kActionPlay = "play";
inline constexpr std::string_view kActionPause = "pause";
inline constexpr std::string_view kActionResume = "resume";
inline constexpr std::string_view kActionStop = "stop";
inline constexpr std::string_view kActionNext = "next";
inline constexpr std::string_view kActionPrevious = "previous";
inline constexpr std::string_view kActionVolume = "volume";
// Outcomes ("pending" never goes to the server).
inline constexpr std::string_view kOutcomeSucceeded = "succeeded";
inline constexpr std::string_view kOutcomeFailed = "failed";
inline constexpr std::string_view kOutcomePending = "pending";
// Failure codes.
inline constexpr std::string_view kCodeCommandExpired = "command_expired";
inline constexpr std::string_view kCodeZoneNotAssigned = "zone_not_assigned";
inline constexpr std::string_view kCodeConfigRevisionMismatch = "config_revision_mismatch";
inline constexpr std::string_view kCodeSongNotAssigned = "song_not_assigned";
inline constexpr std::string_view kCodeInvalidSong = "invalid_song";
inline constexpr std::string_view kCodeEmptyPlaylist = "empty_playlist";
inline constexpr std::string_view kCodeNoTrack = "no_track";
inline constexpr std::string_view kCodeUnsupportedAction = "unsupported_action";
inline constexpr std::string_view kCodeAudioDownloadFailed = "audio_download_failed";
// Desktop only: the zone's audio output failed (the server keeps hearing audio_download_failed).
inline constexpr std::string_view kCodeOutputFailed = "output_failed";
inline constexpr std::string_view kCodeCommandSuperseded = "command_superseded";
inline constexpr std::string_view kCodeExecutionUnknown = "execution_unknown";
inline constexpr std::string_view kCodeSessionLimit = "session_limit";
inline constexpr std::string_view kCodeInvalidVolume = "invalid_volume";
inline constexpr std::string_view kCodePersistenceFailed = "persistence_failed";
inline constexpr std::string_view kCodeVolumeFailed = "volume_failed";
inline constexpr std::string_view kCodeUnsupportedConfiguration = "unsupported_configuration";

struct WebSocketConfig {
  std::string URL;      // ws or wss address
  std::string Key;      // application key
  std::string Channel;  // private channel name
  bool operator==(const WebSocketConfig&) const = default;
};

struct Session {
  std::string DeviceID;
  std::string SessionID;
  std::int64_t HeartbeatIntervalSeconds = 0;
  std::int64_t PollIntervalSeconds = 0;
  std::optional<WebSocketConfig> WebSocket;  // null when the server offers no notifications
  bool operator==(const Session&) const = default;
};

struct Output {
  std::string DeviceID;
  std::optional<std::vector<std::int64_t>> Channels;  // 1-based; null and [] differ
  bool operator==(const Output&) const = default;
};

struct AudioFormat {
  std::string Container;
  std::string Codec;
  std::string MimeType;
  std::int64_t SampleRateHz = 0;
  std::int64_t Channels = 0;
  bool operator==(const AudioFormat&) const = default;
};

struct Song {
  std::string SongID;
  std::string AudioURL;
  std::string ContentVersion;  // SHA-256 of the file, 64 hex digits
  AudioFormat Format;
  bool operator==(const Song&) const = default;
};

struct Playlist {
  std::string PlaylistID;
  std::string Name;
  std::optional<std::vector<Song>> Songs;  // required; null is invalid, [] is valid
  bool operator==(const Playlist&) const = default;
};

struct Zone {
  std::string ZoneID;
  std::string Name;
  std::int64_t Volume = 0;
  std::string ChannelMode;
  std::optional<control::Output> Output;      // null: the shared mix
  std::optional<control::Playlist> Playlist;  // null: none assigned
  bool operator==(const Zone&) const = default;
};

struct Config {
  std::string Profile;
  std::string DeviceID;
  std::int64_t ConfigRevision = 0;
  std::optional<std::vector<Zone>> Zones;  // required; null is invalid, [] is valid
  bool operator==(const Config&) const = default;
};

struct Command {
  std::string CommandID;
  std::int64_t Sequence = 0;
  std::string ZoneID;
  std::int64_t ConfigRevision = 0;
  std::string Action;
  std::optional<std::string> SongID;  // left out of the JSON when absent
  Time ExpiresAt = kZeroTime;         // missing or null: the zero time, which counts as expired
  bool operator==(const Command&) const = default;
};

struct Failure {
  std::string Code;
  std::string Message;
  bool operator==(const Failure&) const = default;
};

// A command's outcome. Inside this namespace the name hides lirato::Result<T>, so code here
// spells the expected-type alias in full.
struct Result {
  std::string Outcome;
  Time CompletedAt = kZeroTime;  // the zero time for "pending"
  std::optional<Failure> Error;  // set exactly when the outcome is "failed"
  bool operator==(const Result&) const = default;
};

struct ConfigError {
  std::int64_t Revision = 0;
  std::string Code;
  std::string Message;
  bool operator==(const ConfigError&) const = default;
};

struct ZoneState {
  std::string ZoneID;
  std::string State;
  std::optional<std::string> PlaylistID;
  std::optional<std::string> SongID;
  std::optional<std::int64_t> PositionMS;
  std::int64_t Volume = 0;
  std::optional<std::string> ChannelMode;
  std::optional<control::Output> Output;
  std::optional<Failure> Error;
  bool operator==(const ZoneState&) const = default;
};

struct Report {
  std::int64_t ReportSequence = 0;
  Time ObservedAt = kZeroTime;
  std::int64_t AppliedConfigRevision = 0;
  std::optional<control::ConfigError> ConfigError;
  std::vector<ZoneState> Zones;  // always written as a list, [] when none
  bool operator==(const Report&) const = default;
};

// One line of the command journal: a null result records that execution started.
struct JournalEntry {
  std::string CommandID;
  std::optional<control::Result> Result;
  bool operator==(const JournalEntry&) const = default;
};

// Every failed result is made here: outcome "failed", completed now (UTC), with its failure.
Result failed(std::string code, std::string message);
Result succeeded();
Result pending();

// Encoding.
Json toJSON(const WebSocketConfig& v);
Json toJSON(const Session& v);
Json toJSON(const Output& v);
Json toJSON(const AudioFormat& v);
Json toJSON(const Song& v);
Json toJSON(const Playlist& v);
Json toJSON(const Zone& v);
Json toJSON(const Config& v);
Json toJSON(const Command& v);
Json toJSON(const Failure& v);
Json toJSON(const Result& v);
Json toJSON(const ConfigError& v);
Json toJSON(const ZoneState& v);
Json toJSON(const Report& v);
Json toJSON(const JournalEntry& v);

// Compact JSON text of a written value (invalid UTF-8 in texts is replaced, never thrown on).
std::string dumpJSON(const Json& j);

// Decoding from a parsed value. A null value decodes to the zero record.
Error fromJSON(const nlohmann::json& j, WebSocketConfig& out);
Error fromJSON(const nlohmann::json& j, Session& out);
Error fromJSON(const nlohmann::json& j, Output& out);
Error fromJSON(const nlohmann::json& j, AudioFormat& out);
Error fromJSON(const nlohmann::json& j, Song& out);
Error fromJSON(const nlohmann::json& j, Playlist& out);
Error fromJSON(const nlohmann::json& j, Zone& out);
Error fromJSON(const nlohmann::json& j, Config& out);
Error fromJSON(const nlohmann::json& j, Command& out);
Error fromJSON(const nlohmann::json& j, std::vector<Command>& out);
Error fromJSON(const nlohmann::json& j, Failure& out);
Error fromJSON(const nlohmann::json& j, Result& out);
Error fromJSON(const nlohmann::json& j, ConfigError& out);
Error fromJSON(const nlohmann::json& j, ZoneState& out);
Error fromJSON(const nlohmann::json& j, Report& out);
Error fromJSON(const nlohmann::json& j, JournalEntry& out);

// Decodes a /config reply (the envelope, its "data" a configuration) as the generic path would
// (parse, then fromJSON of "data"): the same records, and the same message for a reply with one
// fault (a faulty song is named before a fault of its zone). Each song becomes a record as soon
// as the parser has read it, so memory stays near the reply's size plus the records' (a venue
// of 100,000 songs), never a whole JSON tree besides. The text is released before the records
// are put together.
Error decodeConfigReply(std::string text, Config& out);

// Parses (lirato::parseJSON: the whole text, nesting bounded) and decodes in one step.
template <typename T>
lirato::Result<T> decode(std::string_view text) {
  auto j = parseJSON(text);
  if (!j) return fail(j.error());
  T out{};
  if (lirato::Error err = fromJSON(*j, out)) return fail(err);
  return out;
}

}  // namespace lirato::control
