/*
 * Converts the control API's records to and from JSON. Encoding builds one object per record under
 * the wire member names, writing empty optionals as null and times as RFC 3339 text. Decoding
 * resets each record and reads its members through Members, which hands each value to an
 * overloaded decodeValue for text, integers, times, optionals, lists and nested records. A missing
 * or null member gives the zero value, and the first type error stops decoding with a message
 * naming the dotted path, which reaches nested records through the thread-local tPath.
 * decodeConfigReply takes song objects out of the tree while parsing, then puts each playlist's
 * songs back in their order.
 */
#include "control/records.hpp"

#include <initializer_list>
#include <limits>
#include <utility>

#include "base/format.hpp"

namespace lirato::control {

namespace {

using In = nlohmann::json;

// One shared null used for absent members, so they decode exactly like explicit nulls.
const In& nullValue() {
  static const In n;
  return n;
}

// An empty path, as on a direct fromJSON call, is shown as the root label.
lirato::Error bad(const std::string& path, std::string_view why) {
  return lirato::Error(format("valor JSON inválido en %s: %s", path.empty() ? std::string("(raíz)") : path, why));
}

// Dotted member path: ("zones[0]", "name") gives zones[0].name and ("", "url") gives url.
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Leaf decoders: each reads null as its zero value.
lirato::Error decodeValue(const In& v, std::string& out, const std::string& path) {
  // Null or absent gives an empty string; numbers and other types are errors and are never
  // converted.
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_string()) return bad(path, "se esperaba texto");
  out = v.get_ref<const std::string&>();
  return {};
}

// Accepts only JSON integers; 5.0 is rejected as a float even though it is whole.
lirato::Error decodeValue(const In& v, std::int64_t& out, const std::string& path) {
  switch (v.type()) {
    case In::value_t::null:
      out = 0;
      return {};
    case In::value_t::number_integer:
      out = v.get<std::int64_t>();
      return {};
    case In::value_t::number_unsigned: {
      // The library reads every non-negative number as unsigned; past the signed range it
      // would wrap silently.
      const auto u = v.get<std::uint64_t>();
      // For example 9223372036854775808 is rejected, while 9223372036854775807 passes.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return bad(path, "entero fuera de rango");
      out = static_cast<std::int64_t>(u);
      return {};
    }
    case In::value_t::number_float:
      return bad(path, "se esperaba un entero");
    default:
      return bad(path, "se esperaba un entero");
  }
}

lirato::Error decodeValue(const In& v, Time& out, const std::string& path) {
  // Null gives kZeroTime; any other value must be a string that parses as RFC 3339.
  if (v.is_null()) {
    out = kZeroTime;
    return {};
  }
  if (!v.is_string()) return bad(path, "se esperaba una hora RFC 3339");
  auto t = parseRFC3339(v.get_ref<const std::string&>());
  if (!t) return bad(path, "hora RFC 3339 inválida");
  out = *t;
  return {};
}

// Declared ahead so that each overload can call the others at any nesting, such as an optional
// list of records.
template <typename T>
lirato::Error decodeValue(const In& v, std::optional<T>& out, const std::string& path);
template <typename T>
lirato::Error decodeValue(const In& v, std::vector<T>& out, const std::string& path);

// Records: null gives the zero record; anything but an object is an error.
template <typename T>
requires requires(const In& j, T& t) {
  { fromJSON(j, t) } -> std::same_as<lirato::Error>;
}
// Chosen for every type that has a fromJSON overload returning an Error; defined after tPath.
lirato::Error decodeValue(const In& v, T& out, const std::string& path);

template <typename T>
lirato::Error decodeValue(const In& v, std::optional<T>& out, const std::string& path) {
  // Null empties the optional; anything else must decode as T, and on an error out is left
  // unchanged.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (lirato::Error err = decodeValue(v, value, path)) return err;
  out = std::move(value);
  return {};
}

template <typename T>
lirato::Error decodeValue(const In& v, std::vector<T>& out, const std::string& path) {
  // Cleared first, so null gives an empty list, and a failure leaves the elements decoded before
  // it.
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return bad(path, "se esperaba una lista");
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    // Element paths carry their index, such as zones[2].
    if (lirato::Error err = decodeValue(v[i], item, path + "[" + std::to_string(i) + "]")) return err;
    out.push_back(std::move(item));
  }
  return {};
}

// Reads the members of one object, stopping at the first fault.
class Members {
 public:
  // A value that is neither null nor an object fails at once; null is accepted and every member
  // then reads as null.
  Members(const In& v, std::string path) : v_(v), path_(std::move(path)) {
    if (!v.is_null() && !v.is_object()) err_ = bad(path_, "se esperaba un objeto");
  }

  template <typename T>
  Members& read(std::string_view key, T& out) {
    // After the first failure, later reads are skipped and their outputs keep the values the
    // caller reset.
    if (err_) return *this;
    const In* value = &nullValue();
    if (v_.is_object()) {
      auto it = v_.find(key);
      if (it != v_.end()) value = &*it;
    }
    err_ = decodeValue(*value, out, join(path_, key));
    return *this;
  }

  lirato::Error done() const { return err_; }

 private:
  // References the JSON value, which must outlive this object; each fromJSON builds and finishes
  // one within a single expression.
  const In& v_;
  std::string path_;
  lirato::Error err_;
};

// The path of the value being decoded, for the messages; records call it through fromJSON with
// an empty path and nested records get theirs here.
thread_local std::string tPath;

template <typename T>
requires requires(const In& j, T& t) {
  { fromJSON(j, t) } -> std::same_as<lirato::Error>;
}
lirato::Error decodeValue(const In& v, T& out, const std::string& path) {
  // Publishes path through tPath for the fromJSON call and restores the previous value afterwards.
  // Nested records therefore build on their parent's path, and a later top-level call sees an
  // empty path again. Being thread-local, it keeps decoders on different threads from mixing
  // paths.
  const std::string saved = tPath;
  tPath = path;
  lirato::Error err = fromJSON(v, out);
  tPath = saved;
  return err;
}

Json optionalJSON(const auto& v) {
  // An empty optional becomes null; a value with a toJSON overload uses it, and any other is
  // converted by the JSON library.
  if (!v) return nullptr;
  if constexpr (requires { toJSON(*v); }) {
    return toJSON(*v);
  } else {
    return Json(*v);
  }
}

Json timeJSON(Time t) { return formatRFC3339(t); }

}  // namespace

// Stamps completion with now(); pending() instead carries kZeroTime and no failure.
Result failed(std::string code, std::string message) {
  return Result{std::string(kOutcomeFailed), now(), Failure{std::move(code), std::move(message)}};
}
Result succeeded() { return Result{std::string(kOutcomeSucceeded), now(), std::nullopt}; }
Result pending() { return Result{std::string(kOutcomePending), kZeroTime, std::nullopt}; }

// ---- encoding -------------------------------------------------------------------------------

Json toJSON(const WebSocketConfig& v) {
  Json j = Json::object();
  j["url"] = v.URL;
  j["key"] = v.Key;
  j["channel"] = v.Channel;
  return j;
}

Json toJSON(const Session& v) {
  Json j = Json::object();
  j["device_id"] = v.DeviceID;
  j["session_id"] = v.SessionID;
  j["heartbeat_interval_seconds"] = v.HeartbeatIntervalSeconds;
  j["poll_interval_seconds"] = v.PollIntervalSeconds;
  // An absent WebSocket config is written as null, not omitted.
  j["websocket"] = optionalJSON(v.WebSocket);
  return j;
}

Json toJSON(const Output& v) {
  Json j = Json::object();
  j["device_id"] = v.DeviceID;
  j["channels"] = optionalJSON(v.Channels);
  return j;
}

Json toJSON(const AudioFormat& v) {
  Json j = Json::object();
  j["container"] = v.Container;
  j["codec"] = v.Codec;
  j["mime_type"] = v.MimeType;
  j["sample_rate_hz"] = v.SampleRateHz;
  j["channels"] = v.Channels;
  return j;
}

Json toJSON(const Song& v) {
  Json j = Json::object();
  j["song_id"] = v.SongID;
  j["audio_url"] = v.AudioURL;
  j["content_version"] = v.ContentVersion;
  j["format"] = toJSON(v.Format);
  return j;
}

namespace {
template <typename T>
Json listJSON(const std::vector<T>& items) {
  // Encodes element by element through toJSON; an empty vector gives [].
  Json a = Json::array();
  for (const T& item : items) a.push_back(toJSON(item));
  return a;
}
}  // namespace

Json toJSON(const Playlist& v) {
  Json j = Json::object();
  j["playlist_id"] = v.PlaylistID;
  j["name"] = v.Name;
  // An absent songs list is written as null, while an empty one is written as [].
  j["songs"] = v.Songs ? listJSON(*v.Songs) : Json(nullptr);
  return j;
}

Json toJSON(const Zone& v) {
  Json j = Json::object();
  j["zone_id"] = v.ZoneID;
  j["name"] = v.Name;
  j["volume"] = v.Volume;
  j["channel_mode"] = v.ChannelMode;
  j["output"] = optionalJSON(v.Output);
  j["playlist"] = optionalJSON(v.Playlist);
  return j;
}

Json toJSON(const Config& v) {
  Json j = Json::object();
  j["profile"] = v.Profile;
  j["device_id"] = v.DeviceID;
  j["config_revision"] = v.ConfigRevision;
  j["zones"] = v.Zones ? listJSON(*v.Zones) : Json(nullptr);
  return j;
}

Json toJSON(const Command& v) {
  Json j = Json::object();
  j["command_id"] = v.CommandID;
  j["sequence"] = v.Sequence;
  j["zone_id"] = v.ZoneID;
  j["config_revision"] = v.ConfigRevision;
  j["action"] = v.Action;
  // song_id is omitted when absent, unlike the other optional members, which are written as null.
  if (v.SongID) j["song_id"] = *v.SongID;
  j["expires_at"] = timeJSON(v.ExpiresAt);
  return j;
}

Json toJSON(const Failure& v) {
  Json j = Json::object();
  j["code"] = v.Code;
  j["message"] = v.Message;
  return j;
}

Json toJSON(const Result& v) {
  Json j = Json::object();
  j["outcome"] = v.Outcome;
  j["completed_at"] = timeJSON(v.CompletedAt);
  j["error"] = optionalJSON(v.Error);
  return j;
}

Json toJSON(const ConfigError& v) {
  Json j = Json::object();
  j["revision"] = v.Revision;
  j["code"] = v.Code;
  j["message"] = v.Message;
  return j;
}

Json toJSON(const ZoneState& v) {
  Json j = Json::object();
  j["zone_id"] = v.ZoneID;
  j["state"] = v.State;
  j["playlist_id"] = optionalJSON(v.PlaylistID);
  j["song_id"] = optionalJSON(v.SongID);
  j["position_ms"] = optionalJSON(v.PositionMS);
  j["volume"] = v.Volume;
  j["channel_mode"] = optionalJSON(v.ChannelMode);
  j["output"] = optionalJSON(v.Output);
  j["error"] = optionalJSON(v.Error);
  return j;
}

Json toJSON(const Report& v) {
  Json j = Json::object();
  j["report_sequence"] = v.ReportSequence;
  j["observed_at"] = timeJSON(v.ObservedAt);
  j["applied_config_revision"] = v.AppliedConfigRevision;
  j["config_error"] = optionalJSON(v.ConfigError);
  // Report zones are a plain vector, so they are written as [] when empty and never as null.
  j["zones"] = listJSON(v.Zones);
  return j;
}

Json toJSON(const JournalEntry& v) {
  Json j = Json::object();
  j["command_id"] = v.CommandID;
  j["result"] = optionalJSON(v.Result);
  return j;
}

// Compact output; invalid UTF-8 in strings is replaced instead of throwing.
std::string dumpJSON(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- decoding -------------------------------------------------------------------------------

Error fromJSON(const In& j, WebSocketConfig& out) {
  // Resets out, so members absent from j keep their zero values even when out is reused; every
  // decoder below starts the same way.
  out = {};
  // tPath is the path set by the enclosing decodeValue, and it is empty on a direct call.
  return Members(j, tPath).read("url", out.URL).read("key", out.Key).read("channel", out.Channel).done();
}

Error fromJSON(const In& j, Session& out) {
  out = {};
  return Members(j, tPath)
      .read("device_id", out.DeviceID)
      .read("session_id", out.SessionID)
      .read("heartbeat_interval_seconds", out.HeartbeatIntervalSeconds)
      .read("poll_interval_seconds", out.PollIntervalSeconds)
      .read("websocket", out.WebSocket)
      .done();
}

Error fromJSON(const In& j, Output& out) {
  out = {};
  return Members(j, tPath).read("device_id", out.DeviceID).read("channels", out.Channels).done();
}

Error fromJSON(const In& j, AudioFormat& out) {
  out = {};
  return Members(j, tPath)
      .read("container", out.Container)
      .read("codec", out.Codec)
      .read("mime_type", out.MimeType)
      .read("sample_rate_hz", out.SampleRateHz)
      .read("channels", out.Channels)
      .done();
}

Error fromJSON(const In& j, Song& out) {
  out = {};
  return Members(j, tPath)
      .read("song_id", out.SongID)
      .read("audio_url", out.AudioURL)
      .read("content_version", out.ContentVersion)
      .read("format", out.Format)
      .done();
}

Error fromJSON(const In& j, Playlist& out) {
  out = {};
  return Members(j, tPath).read("playlist_id", out.PlaylistID).read("name", out.Name).read("songs", out.Songs).done();
}

Error fromJSON(const In& j, Zone& out) {
  out = {};
  return Members(j, tPath)
      .read("zone_id", out.ZoneID)
      .read("name", out.Name)
      .read("volume", out.Volume)
      .read("channel_mode", out.ChannelMode)
      .read("output", out.Output)
      .read("playlist", out.Playlist)
      .done();
}

Error fromJSON(const In& j, Config& out) {
  out = {};
  return Members(j, tPath)
      .read("profile", out.Profile)
      .read("device_id", out.DeviceID)
      .read("config_revision", out.ConfigRevision)
      .read("zones", out.Zones)
      .done();
}

Error fromJSON(const In& j, Command& out) {
  out = {};
  return Members(j, tPath)
      .read("command_id", out.CommandID)
      .read("sequence", out.Sequence)
      .read("zone_id", out.ZoneID)
      .read("config_revision", out.ConfigRevision)
      .read("action", out.Action)
      .read("song_id", out.SongID)
      .read("expires_at", out.ExpiresAt)
      .done();
}

// Decodes a command list at the current path; null gives an empty list.
Error fromJSON(const In& j, std::vector<Command>& out) { return decodeValue(j, out, tPath); }

namespace {

// Whether `path` is exactly `pattern`, where "*" stands for any array element.
bool lies(const std::vector<JSONStep>& path, std::initializer_list<std::string_view> pattern) {
  // Steps are compared in order: "*" must match an array element, and any other pattern step must
  // match an object member with that key. So data, zones, element 3, playlist matches {"data",
  // "zones", "*", "playlist"}.
  if (path.size() != pattern.size()) return false;
  std::size_t i = 0;
  for (std::string_view want : pattern) {
    const JSONStep& step = path[i++];
    if (want == "*" ? !step.element : (step.element || step.key != want)) return false;
  }
  return true;
}

}  // namespace

Error decodeConfigReply(std::string text, Config& out) {
  out = {};
  // Songs taken from the tree, each with its place in its list. Every level keeps the one it
  // closed last, as the tree keeps the last of two members of the same name.
  using Taken = std::vector<std::pair<std::size_t, Song>>;
  Taken list;                // the songs list being read
  Taken playlist;            // of the playlist that closed last
  Taken zone;                // of the zone that closed last
  std::vector<Taken> zones;  // per zone of the zones list being read
  std::vector<Taken> kept;   // per zone of the last zones list
  Error songErr;
  // Each value reaches the taker with its path, and returning true takes it out of the tree. Only
  // object song elements under data.zones[*].playlist.songs are taken. When a songs list,
  // playlist, zone or zones list closes, the taken songs move one level up, so after the parse
  // kept[i] holds the songs of zone i in the last zones list.
  const JSONTaker take = [&](const std::vector<JSONStep>& path, const In& value) {
    if (lies(path, {"data", "zones", "*", "playlist", "songs", "*"}) && value.is_object()) {
      // After the first bad song, later songs are still taken but not decoded, and songErr is
      // returned after the parse.
      if (songErr) return true;
      Song song;
      // Names the song as zones[i].playlist.songs[k] from the indices in its path.
      songErr = decodeValue(value, song, format("zones[%d].playlist.songs[%d]", path[2].index, path[5].index));
      // The index is kept so that songs left in the tree, which are not objects, can be merged
      // back in their order.
      if (!songErr) list.emplace_back(path[5].index, std::move(song));
      return true;
    }
    if (lies(path, {"data", "zones", "*", "playlist", "songs"})) {
      playlist = std::exchange(list, {});
    } else if (lies(path, {"data", "zones", "*", "playlist"})) {
      zone = std::exchange(playlist, {});
    } else if (lies(path, {"data", "zones", "*"})) {
      // Stored by zone index and grown as needed, so a zone with no taken songs gets an empty
      // entry.
      if (zones.size() <= path[2].index) zones.resize(path[2].index + 1);
      zones[path[2].index] = std::exchange(zone, {});
    } else if (lies(path, {"data", "zones"})) {
      kept = std::exchange(zones, {});
    }
    return false;
  };
  auto parsed = parseJSON(text, take);
  // Frees the reply text as soon as parsing is over.
  std::string().swap(text);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return Error("respuesta JSON inválida: se esperaba un objeto con \"data\"");
  auto data = parsed->find("data");
  if (data == parsed->end()) return Error("respuesta JSON inválida: falta \"data\"");
  // The song error is reported only once the reply has the expected shape.
  if (songErr) return songErr;
  // Everything else decodes normally; the songs lists now hold only the songs that were not taken.
  if (Error err = fromJSON(*data, out)) return err;
  if (!out.Zones) return {};
  // Each list is put together again in its order: the songs taken and whatever else the list
  // held (a null read as an empty song, as before).
  for (std::size_t i = 0; i < out.Zones->size() && i < kept.size(); ++i) {
    Zone& z = (*out.Zones)[i];
    if (!z.Playlist || !z.Playlist->Songs || kept[i].empty()) continue;
    std::vector<Song> rest = std::move(*z.Playlist->Songs);
    std::vector<Song> all;
    all.reserve(rest.size() + kept[i].size());
    auto taken = kept[i].begin();
    auto other = rest.begin();
    while (taken != kept[i].end() || other != rest.end()) {
      // Slots are filled in order: a taken song goes in when its original index is the next slot,
      // or when no other song is left. With songs taken at 0 and 2 and one other song, slot 0 is
      // taken, slot 1 is the other song and slot 2 is taken.
      if (taken != kept[i].end() && (taken->first == all.size() || other == rest.end())) {
        all.push_back(std::move(taken->second));
        ++taken;
      } else {
        all.push_back(std::move(*other));
        ++other;
      }
    }
    // Releases the storage of the taken songs once they have been moved out.
    Taken().swap(kept[i]);
    z.Playlist->Songs = std::move(all);
  }
  return {};
}

Error fromJSON(const In& j, Failure& out) {
  out = {};
  return Members(j, tPath).read("code", out.Code).read("message", out.Message).done();
}

Error fromJSON(const In& j, Result& out) {
  out = {};
  // A null or missing completed_at gives kZeroTime, the same value pending() uses.
  return Members(j, tPath)
      .read("outcome", out.Outcome)
      .read("completed_at", out.CompletedAt)
      .read("error", out.Error)
      .done();
}

Error fromJSON(const In& j, ConfigError& out) {
  out = {};
  return Members(j, tPath).read("revision", out.Revision).read("code", out.Code).read("message", out.Message).done();
}

Error fromJSON(const In& j, ZoneState& out) {
  out = {};
  // Null or missing optional members give empty optionals, unlike the text and integer members,
  // which take zero values.
  return Members(j, tPath)
      .read("zone_id", out.ZoneID)
      .read("state", out.State)
      .read("playlist_id", out.PlaylistID)
      .read("song_id", out.SongID)
      .read("position_ms", out.PositionMS)
      .read("volume", out.Volume)
      .read("channel_mode", out.ChannelMode)
      .read("output", out.Output)
      .read("error", out.Error)
      .done();
}

Error fromJSON(const In& j, Report& out) {
  out = {};
  // zones is a plain vector here, so null gives an empty list rather than an absent one.
  return Members(j, tPath)
      .read("report_sequence", out.ReportSequence)
      .read("observed_at", out.ObservedAt)
      .read("applied_config_revision", out.AppliedConfigRevision)
      .read("config_error", out.ConfigError)
      .read("zones", out.Zones)
      .done();
}

Error fromJSON(const In& j, JournalEntry& out) {
  out = {};
  return Members(j, tPath).read("command_id", out.CommandID).read("result", out.Result).done();
}

}  // namespace lirato::control
